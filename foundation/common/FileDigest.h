#pragma once

// Digests that name files and contents. No state: any thread may call them.

#include <functional>
#include <string>

namespace Zelk {

// Appends the 40 upper-case hexadecimal digits of the file's fingerprint to
// out; out is untouched on failure. Files of 100 MiB and more are fingerprinted
// from ten sampled pieces of 10 MiB rather than in full: the file store and the
// quick-upload request compare exactly this value, so it must not change.
bool CalcFileSha1(const std::wstring& path, std::string& out);
// The same, asking stopRequested between reads: true from it ends the reading
// and the call fails.
bool CalcFileSha1(const std::wstring& path, std::string& out, const std::function<bool()>& stopRequested);

// MD5 as 32 lower-case hexadecimal digits; the empty string gives the MD5 of no
// data.
std::string StringMd5Hex(const std::string& bytes);

// MD5 of the whole content (pictures: the file is held in memory); empty when
// the file cannot be read or is empty.
std::string FileMd5Hex(const wchar_t* path);

} // namespace Zelk
