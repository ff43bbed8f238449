#include "app/app.h"

namespace wl {

void App::update(gui::Frame& frame) { (void)frame; }

}  // namespace wl
