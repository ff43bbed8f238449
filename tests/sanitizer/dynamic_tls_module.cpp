// A library with thread-local data, loaded at run time: each thread's block of it is allocated when that
// thread first touches it, as the GL driver's and the sound plugins' are.
extern "C" {
__thread long thread_slot[4];
long* thread_slot_address() { return thread_slot; }
}
