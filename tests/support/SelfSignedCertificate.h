#pragma once

#include <filesystem>

// Writes a fresh self-signed certificate for 127.0.0.1 (valid for an hour) and its private
// key as PEM files: what a relay serving wss:// on this machine needs, and what no client
// trusts unless told to. False when a file could not be written.
bool writeSelfSignedCertificate(const std::filesystem::path &certificateFile, const std::filesystem::path &keyFile);
