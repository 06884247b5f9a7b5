#pragma once
// Shared helpers: plain functions without state, safe on any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/JsonWriter.h"

namespace pellion {

class TStream;

// Text and bytes
std::string TrimSpaces(const std::string& text);
// Removes every character up to and including the blank (controls and blanks) from both ends.
std::string TrimControlsAndBlanks(const std::string& text);
// head := text before the first separator, text := the rest, both trimmed; no separator: head :=
// the whole text, text := "".
void SplitAtFirst(std::string& head, std::string& text, const std::string& separator);
bool IsIPv4Address(const std::string& text);
bool IsMACAddress(const std::string& text);
std::string ExtractURLPath(const std::string& text);
std::string BoolToText(bool value);
std::vector<uint8_t> Int64ToBytes(int64_t value);
uint32_t BytesToLongWord(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> StreamToBytes(TStream& stream);
std::string SpacesToUnderscores(const std::string& text);
std::string GetTempName(const std::string& prefix);
std::vector<std::string> LoadLinesFile(const std::string& path);

// Version and about
std::string GetAppVersion();
std::string GetAppVersionShort();
Json GetAboutJSON();

// Folders
std::string GetConfigFolder();  // "/.<shortcompany>/<internal>/", relative to the home folder
std::string GetInstallFolder(); // "/usr/local/<internal>/"
std::string GetHomeFolder();
std::string GetRealUserHome();

// Users
bool IsRunningAsRoot();
std::string GetRealUserName();
std::string ShellExpand(const std::string& text);

// Network and host
std::vector<std::string> GetLocalIPv4Addresses();
std::string GetHostName();

// Editions
bool IsDaventiProduct();
bool IsOrvaneProduct();

} // namespace pellion
