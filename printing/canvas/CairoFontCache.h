#pragma once
// cairo keeps up to kCairoHeldScaledFonts scaled fonts after their last use, with their glyph
// images and, through them, their font faces (for a PDF page, the fonts embedded in its
// document), in case they are asked for again. The fonts of a document that was closed never
// are: each printed document would add its fonts to what the agent keeps until that cache is
// full. Releasing them once a document is closed keeps the agent's size flat from job to job.

namespace pellion {

// cairo's CAIRO_SCALED_FONT_MAX_HOLDOVERS.
constexpr int kCairoHeldScaledFonts = 256;

// Pushes every scaled font that nothing uses out of cairo's cache (fonts in use stay); safe on
// any thread at any time.
void ReleaseUnusedCairoFonts();

} // namespace pellion
