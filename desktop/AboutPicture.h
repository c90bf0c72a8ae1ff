#pragma once
// The product picture shown on the about page: a 620 x 248 PNG image held in the program.
#include <cstddef>

extern const unsigned char kAboutPicture[];
extern const std::size_t kAboutPictureSize;
