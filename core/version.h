#pragma once
// Build constants: captions, folder names, log lines, the ping and state answers.
namespace tvn {
inline constexpr const char* productName = "Tolvane";
inline constexpr const char* appVersion = "1.0.0-beta.1";
}  // namespace tvn
