/*
 * Defines a picture of size 0; a C++ array needs one element.
 */
#include "AboutPicture.h"

const unsigned char kAboutPicture[1] = {0};
const std::size_t kAboutPictureSize = 0;
