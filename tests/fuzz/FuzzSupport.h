#pragma once
// What the fuzzers share: a private temporary folder for the job parsers' files, made once per
// run and removed at exit, so that no iteration leaves anything behind; property checks that
// end the run with the property's name.

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/JsonWriter.h"

namespace pellion::fuzz {

// Points TEMP (where the job parsers make their folders) at the run's private folder.
void UsePrivateTemp();

// Aborts, naming the property, unless it holds: libFuzzer keeps the input.
void Require(bool holds, const char* property);

// The input as the content of a file in memory, one per run, rewritten for each input: its path,
// empty where it cannot be written.
std::string InMemoryFile(const uint8_t* data, size_t size);

// The input as an image file: its first byte picks the format among those whose header the
// agent reads itself, the rest is the file (in memory). The path is empty for an empty input.
struct ImageInput {
  FREE_IMAGE_FORMAT Format = FIF_UNKNOWN;
  std::string Path;
};
ImageInput ImageHeaderInput(const uint8_t* data, size_t size);

// The input as a page's JSON value, as the dispatcher reads it; discarded when it is no JSON.
Json ParsePageJson(const uint8_t* data, size_t size);

} // namespace pellion::fuzz
