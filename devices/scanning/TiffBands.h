#pragma once
// A large page written as a TIFF in horizontal bands on several threads at once, the bands'
// strips then gathered under one directory: the codec (LZW above all) takes most of a scan
// job's time, and it compresses each strip on its own anyway, so the page's pixels and tags
// come out as one save writes them. Pages too small to gain, and bands that cannot be joined
// (strips of another height, shared JPEG tables, tiles), are written by one save.

#include <string>
#include <vector>

#include "platform/image/FreeImageLibrary.h"

namespace pellion {

// The page as a TIFF file written with the library's save flags; empty when the library
// cannot write it.
std::string SaveTiffInBands(FIBITMAP* page, int flags);

// The single-page TIFF files of a page's bands, top first, as one file: the first band's
// directory with every band's strips. Raises EImageConversion when they cannot be joined.
std::string JoinTiffBands(std::vector<std::string> bands);

} // namespace pellion
