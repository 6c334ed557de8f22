#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/rand.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Devices/DeviceStore.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace {

constexpr std::size_t tokenBytes = 32;
constexpr std::size_t maxNameCharacters = 64;

void randomBytes(std::uint8_t* out, std::size_t count) {
    // No weak fallback: a code or token from a failed source could be guessed.
    if (RAND_bytes(out, static_cast<int>(count)) != 1) std::abort();
}

// An index below `bound`, drawing again rather than favouring low values.
std::size_t uniformIndex(std::size_t bound) {
    const std::size_t limit = 256 - 256 % bound;
    for (;;) {
        std::uint8_t byte = 0;
        randomBytes(&byte, 1);
        if (byte < limit) return byte % bound;
    }
}

std::string newToken() {
    std::array<std::uint8_t, tokenBytes> bytes{};
    randomBytes(bytes.data(), bytes.size());
    std::string token = Base64::encode(bytes);
    std::erase(token, '=');
    std::replace(token.begin(), token.end(), '+', '-');
    std::replace(token.begin(), token.end(), '/', '_');
    return token;
}

std::string lowercaseASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

std::string deviceName(std::string_view given) {
    auto name = text::prefixGraphemes(text::trimmedWhiteSpace(given), maxNameCharacters);
    return name.empty() ? std::string("Device") : name;
}

// The whole file; none when it cannot be read for any reason.
std::optional<std::string> readWhole(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string content;
    std::array<char, 16384> buffer{};
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

}  // namespace

std::string DeviceStore::normalize(std::string_view code) {
    auto upper = icu::UnicodeString::fromUTF8(icu::StringPiece(code.data(), static_cast<std::int32_t>(code.size())));
    upper.toUpper(icu::Locale::getRoot());
    icu::UnicodeString kept;
    for (std::int32_t i = 0; i < upper.length();) {
        const UChar32 c = upper.char32At(i);
        if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0) kept.append(c);
        i += U16_LENGTH(c);
    }
    std::string out;
    kept.toUTF8String(out);
    return out;
}

CodesFile DeviceStore::loadCodes(Date now) const {
    auto content = readWhole(codesURL_);
    if (!content) return {};
    auto codes = WireCoding::decoder().decode<CodesFile>(*content);
    if (!codes) return {};
    std::erase_if(codes->codes, [&](const CodeRecord& code) { return code.expiresAt <= now; });
    return std::move(*codes);
}

std::expected<void, DeviceStoreFailure> DeviceStore::saveCodes(const CodesFile& codes) const {
    auto bytes = WireCoding::encoder().encode(codes);
    if (!bytes) return std::unexpected(DeviceStoreFailure::file(codesURL_.filename().string() + ": " + bytes.error().message()));
    if (auto written = SecureFile::write(*bytes, codesURL_); !written)
        return std::unexpected(DeviceStoreFailure::file(written.error().message));
    return {};
}

std::expected<DeviceStore::PairingCode, DeviceStoreFailure> DeviceStore::createPairingCode() {
    std::lock_guard queue(queue_);
    auto held = lock();
    if (!held) return std::unexpected(held.error());
    std::string code;
    for (int i = 0; i < codeLength; ++i) code += codeAlphabet[uniformIndex(codeAlphabet.size())];
    const Date now = now_();
    const Date expiresAt = now + codeLifetime;
    CodesFile codes = loadCodes(now);
    codes.codes.push_back(CodeRecord{sha256(normalize(code)), expiresAt});
    if (auto saved = saveCodes(codes); !saved) return std::unexpected(saved.error());
    return PairingCode{std::move(code), expiresAt};
}

std::expected<DeviceStore::PairedDevice, DeviceStoreFailure> DeviceStore::pair(std::string_view code,
                                                                               std::string_view name) {
    std::lock_guard queue(queue_);
    auto held = lock();
    if (!held) return std::unexpected(held.error());
    const Date now = now_();
    std::erase_if(failedAttempts_, [&](Date failed) { return now - failed > failedAttemptWindow; });
    // Before the code is looked at: while it holds, even the right code is refused.
    if (failedAttempts_.size() > maxFailedAttempts)
        return std::unexpected(DeviceStoreFailure::store(DeviceStoreError::tooManyAttempts));

    CodesFile codes = loadCodes(now);
    const std::string digest = sha256(normalize(code));
    const bool fixture = fixturePairingCode_ && constantTimeEqual(sha256(normalize(*fixturePairingCode_)), digest);
    std::optional<std::size_t> match;
    if (!fixture) {
        for (std::size_t i = 0; i < codes.codes.size() && !match; ++i)
            if (constantTimeEqual(codes.codes[i].codeSHA256, digest)) match = i;
        if (!match) {
            failedAttempts_.push_back(now);
            return std::unexpected(DeviceStoreFailure::store(DeviceStoreError::invalidCode));
        }
    }

    // The devices file is read before the code is used up, so a file that
    // cannot take the new device does not cost the user their code.
    auto file = load();
    if (!file) return std::unexpected(file.error());
    if (match) {
        codes.codes.erase(codes.codes.begin() + static_cast<std::ptrdiff_t>(*match));
        if (auto saved = saveCodes(codes); !saved) return std::unexpected(saved.error());
    }

    PairedDevice paired;
    paired.token = newToken();
    paired.deviceId = "dev-" + lowercaseASCII(UUID::random().uuidString());
    DeviceRecord record;
    record.id = paired.deviceId;
    record.name = deviceName(name);
    record.tokenSHA256 = sha256(paired.token);
    record.pairedAt = now;
    file->devices.push_back(std::move(record));
    if (auto saved = save(*file); !saved) return std::unexpected(saved.error());

    // Without a key the device is still paired; it can ask for one later.
    if (auto key = resolveKey(*file, file->devices.size() - 1, true); key) paired.pushKey = std::move(*key);
    return paired;
}

}  // namespace nuvik::host
