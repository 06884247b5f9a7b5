#pragma once
// What the fuzzers share: a private temporary folder for the job parsers' files, made once per
// run and removed at exit, so that no iteration leaves anything behind.

namespace pellion::fuzz {

// Points TEMP (where the job parsers make their folders) at the run's private folder.
void UsePrivateTemp();

} // namespace pellion::fuzz
