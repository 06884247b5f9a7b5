#pragma once
// PDF files made for a test with cairo's PDF surface: one uniform colour per page, a black
// square marking the page's top-left corner.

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

// The same document encrypted with `password` (qpdf, AES-256).
void EncryptPdf(const std::string& in, const std::string& out, const std::string& password);

} // namespace pellion::test
