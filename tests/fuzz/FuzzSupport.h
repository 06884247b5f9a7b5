#pragma once
// What the fuzzers share: a private temporary folder for the job parsers' files, made once per
// run and removed at exit, so that no iteration leaves anything behind; property checks that
// end the run with the property's name.

#include <cstddef>
#include <cstdint>

#include "platform/JsonWriter.h"

namespace pellion::fuzz {

// Points TEMP (where the job parsers make their folders) at the run's private folder.
void UsePrivateTemp();

// Aborts, naming the property, unless it holds: libFuzzer keeps the input.
void Require(bool holds, const char* property);

// The input as a page's JSON value, as the dispatcher reads it; discarded when it is no JSON.
Json ParsePageJson(const uint8_t* data, size_t size);

} // namespace pellion::fuzz
