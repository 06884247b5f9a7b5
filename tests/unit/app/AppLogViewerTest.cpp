/*
 * Tests that TAppLogViewer starts the viewer program with the log path as its single argument, and
 * reports a missing log on standard error instead.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/AppLogViewer.h"
#include "core/Branding.h"
#include "support/TestSupport.h"

using namespace pellion;
using pellion::test::ReadFile;
using pellion::test::TempDir;
using pellion::test::WriteFile;

TEST(AppLogViewer, StartsTheViewerWithThePath) {
  TempDir dir;
  std::string viewer = dir / "viewer";
  // The stand-in viewer records its arguments; the file appears once it ran.
  WriteFile(viewer,
            "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n");
  chmod(viewer.c_str(), 0700);
  // The shell characters in this name must reach the viewer as one unchanged argument: the
  // recorded file is that path followed by one separator.
  std::string log = dir / "my log; $(id).log";
  WriteFile(log, "x");
  TAppLogViewer("pellion", log, viewer).Open();
  // Polls every 10 ms, up to 60 s in all, for the recorded arguments.
  for (int i = 0; i < 6000 && !std::filesystem::exists(viewer + ".args"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadFile(viewer + ".args"), log + "|");
}

TEST(AppLogViewer, MissingLogIsShown) {
  InitBrandingValues();
  TempDir dir;
  ::testing::internal::CaptureStderr();
  TAppLogViewer("pellion", dir / "gone.log", "/bin/false").Open();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Pellion: Log file not found:\r\n" + (dir / "gone.log") + "\n");
  // An empty path falls back to a default log whose name ends in /unit_app.log.
  EXPECT_TRUE(TAppLogViewer("pellion", "").LogPath().ends_with("/unit_app.log"));
}
