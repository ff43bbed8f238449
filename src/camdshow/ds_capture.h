#pragma once
// Pieces of the converting ("ds:") camera path that tests check on their own.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "base/text.h"

namespace wl {

// The id without every leading "ds:".
std::string ds_selector(std::string id);

std::chrono::milliseconds ds_poll_interval(std::uint32_t rate);
std::uint32_t ds_miss_limit(std::uint32_t rate);
// Rows of width x 3 bytes rounded up to a multiple of 4.
std::uint32_t ds_row_stride(std::uint32_t width);

// Top-down RGB (red first) of a BGR picture with rows `stride` apart, bottom-up when asked.
// False when the stride is narrower than a row or the picture is shorter than stride x height.
bool ds_upright_rgb(std::span<const std::uint8_t> raw, std::uint32_t width, std::uint32_t height,
                    std::uint32_t stride, bool bottom_up, Bytes& rgb);

}  // namespace wl
