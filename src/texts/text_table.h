/*
 * Declares the text rows; their count is a compile-time array size.
 */
#pragma once
#include <cstddef>

#include "texts/texts.h"

namespace wl {

inline constexpr std::size_t text_row_count = 322;
extern const TextEntry text_rows[text_row_count];

}  // namespace wl
