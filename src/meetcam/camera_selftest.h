#pragma once
// The command-line camera self-test: what a camera really delivers, without a window. The formats it
// offers, whether it takes the wished size, the format that ends up set, the buffer layout, the means of
// one picture and two PNG files (as delivered, and fitted to the wished size).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/camera/camera.h"

namespace wl {

// Each report line goes to `print` as soon as it is made; the returned text holds them all.
using ReportPrinter = std::function<void(std::string_view line)>;

// Width and height are rounded down to even numbers; lines are printed to standard output.
std::string camera_selftest(const std::optional<std::string>& device_id, std::uint32_t width,
                            std::uint32_t height, std::uint32_t rate, const std::string& folder);

// The run itself: the report, or a short error text when it cannot start.
std::string camera_selftest_run(const std::optional<std::string>& device_id, std::uint32_t width,
                                std::uint32_t height, std::uint32_t rate, const std::string& folder,
                                const ReportPrinter& print);

// "NV12 640x360 @30.0 fps, stride 640".
std::string describe_camera_format(const CameraFormat& format);

// Writes a tight NV12 picture as an 8-bit RGBA PNG; the line says what happened.
std::string save_nv12_png(std::span<const std::uint8_t> nv12, std::uint32_t width, std::uint32_t height,
                          const std::string& path);

}  // namespace wl
