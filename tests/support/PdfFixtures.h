#pragma once
// PDF files made for a test with cairo's PDF surface: one uniform colour per page, a black
// square marking the page's top-left corner; or pages as an office document has them.

#include <string>
#include <vector>

namespace pellion::test {

struct FixturePage {
  double Width, Height; // points
  double R, G, B;       // 0..1
};

constexpr double kA4W = 595.28, kA4H = 841.89, kA5W = 419.53, kA5H = 595.28;
constexpr double kMarker = 60; // points

void MakePdf(const std::string& path, const std::vector<FixturePage>& pages);

// An A4 document whose pages hold a coloured band, 30 lines of text, a photo (a JPEG of
// `photoWidth` x `photoHeight` pixels with grain, embedded as it is) and a frame.
void MakeOfficePdf(const std::string& path, int pages, int photoWidth = 1600,
                   int photoHeight = 1000);

// A photograph-like JPEG: smooth colour fields with grain, which compresses as photos do.
std::string PhotoJpeg(int width, int height);

// The same document encrypted with `password` (qpdf, AES-256).
void EncryptPdf(const std::string& in, const std::string& out, const std::string& password);

} // namespace pellion::test
