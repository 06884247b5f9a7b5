#pragma once
// The document a job file draws its pages into. Inside a file group the printer is printing
// already and the pages join that document; otherwise one is begun here and ended when the
// drawing is done, also when it fails.

#include <cstdint>
#include <functional>

namespace pellion {

class TPrinter;

enum class TEmptyDocument { Submit, Abort };
enum class TFailedDocument { Submit, Abort };

// Runs `draw` inside a document and returns the CUPS job id of the one begun here (0 when the
// pages joined a running document, or when it was aborted). A document begun here is aborted
// when `empty` says so for a list without pages, and on a failure it is submitted with what was
// drawn or aborted as `failed` says; the failure is passed on afterwards.
uint32_t DrawInDocument(TPrinter& printer, bool noPages, TEmptyDocument empty,
                        TFailedDocument failed, const std::function<void()>& draw);

} // namespace pellion
