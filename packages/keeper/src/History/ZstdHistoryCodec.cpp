#define ZSTD_STATIC_LINKING_ONLY
#include "History/HistoryCodec.hpp"

#include <zstd.h>

#include <algorithm>

namespace nuvik::keeper {
namespace {

constexpr int level = 1;
constexpr std::size_t chunkHint = 65536;

// Contexts are laid out afresh in the scratch on every call: the scratch may
// have been discarded by the system since the last one.
class ZstdHistoryCodec final : public HistoryCodec {
public:
    ZstdHistoryCodec() : parameters_(ZSTD_getParams(level, chunkHint, 0)) {
        compressBytes_ = ZSTD_estimateCCtxSize_usingCParams(parameters_.cParams);
        decompressBytes_ = ZSTD_estimateDCtxSize();
    }

    std::size_t scratchBytes() const override { return std::max(compressBytes_, decompressBytes_); }

    std::size_t compress(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                         std::span<std::uint8_t> scratch) override {
        if (input.size() > chunkHint || scratch.size() < compressBytes_) return 0;
        ZSTD_CCtx* context = ZSTD_initStaticCCtx(scratch.data(), scratch.size());
        if (!context) return 0;
        if (ZSTD_isError(ZSTD_CCtx_setCParams(context, parameters_.cParams)) ||
            ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0))) {
            return 0;
        }
        const std::size_t written = ZSTD_compress2(context, output.data(), output.size(), input.data(), input.size());
        return ZSTD_isError(written) ? 0 : written;
    }

    bool decompress(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                    std::span<std::uint8_t> scratch) override {
        if (scratch.size() < decompressBytes_) return false;
        ZSTD_DCtx* context = ZSTD_initStaticDCtx(scratch.data(), scratch.size());
        if (!context) return false;
        const std::size_t produced =
            ZSTD_decompressDCtx(context, output.data(), output.size(), input.data(), input.size());
        return !ZSTD_isError(produced) && produced == output.size();
    }

private:
    ZSTD_parameters parameters_;
    std::size_t compressBytes_ = 0;
    std::size_t decompressBytes_ = 0;
};

}  // namespace

std::unique_ptr<HistoryCodec> makeZstdHistoryCodec() { return std::make_unique<ZstdHistoryCodec>(); }

}  // namespace nuvik::keeper
