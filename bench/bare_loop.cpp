/*
 * Opens a window with an OpenGL 3.2 core context, draws a fixed number of frames through the stock
 * ImGui backends and returns the times taken. The clock starts before GLFW is initialised, so the
 * first-frame figure includes library, window and ImGui set-up. `ok` stays false when GLFW or the
 * window cannot be set up.
 */
#include "bare_loop.h"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

namespace wl::bench {

BareLoopRun run_bare_loop(int frames, std::chrono::milliseconds repaint, const std::function<void()>& draw) {
  using Clock = std::chrono::steady_clock;
  BareLoopRun run;
  const auto started = Clock::now();
  if (!glfwInit()) return run;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(1100, 720, "Bare", nullptr, nullptr);
  if (window) {
    glfwMakeContextCurrent(window);
    // Without this, a swap could wait for the display's refresh and add to the pace set by the
    // timed wait.
    glfwSwapInterval(0);
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 150");
    auto previous = Clock::now();
    for (int i = 0; i < frames; ++i) {
      if (i > 0) glfwWaitEventsTimeout(std::chrono::duration<double>(repaint).count());
      const auto now = Clock::now();
      // Each interval holds the previous frame's work plus the wait, so 9 frames give 8 entries.
      if (i > 0) run.frame_ms.push_back(std::chrono::duration<double, std::milli>(now - previous).count());
      previous = now;
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplGlfw_NewFrame();
      ImGui::NewFrame();
      if (draw) draw();
      ImGui::Render();
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      glfwSwapBuffers(window);
      if (i == 0) run.first_frame_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    }
    // Both backends need the ImGui context and the window, so they go first.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(context);
    glfwDestroyWindow(window);
    run.ok = true;
  }
  glfwTerminate();
  return run;
}

}  // namespace wl::bench
