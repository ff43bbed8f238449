#include "main/window_start_steps.h"

namespace wl {

WindowStartSteps default_window_start_steps() {
  WindowStartSteps steps;
  return steps;
}

}  // namespace wl
