#pragma once
// Asks the image library (loaded at run time) whether a file name names a format it can read.

#include <string>

#include "platform/image/FreeImageLibrary.h"

namespace pellion {

// True when the library can read the format that the name's extension stands for. Only the name
// is looked at: it comes from a page and is never opened. Raises EImageLibrary with the loader's
// message when the library cannot be loaded.
bool IsReadableImageName(const std::string& fileName);

} // namespace pellion
