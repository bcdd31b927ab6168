#include "Base64Forms.h"

#include "Base64Lanes.h"

namespace base64u {
namespace {

// The portable form has no rounds of its own: the group-wise code does all.
std::size_t NoRounds(const std::uint8_t*, std::size_t, char*&)
{
    return 0;
}

std::size_t EncodeFirst(const std::uint8_t* in, std::size_t n, char*& end);
std::size_t DecodeFirst(const std::uint8_t* in, std::size_t n, char*& end);

// The form in use, chosen on the first call through either.
RoundsFunction EncodeInUse = EncodeFirst;
RoundsFunction DecodeInUse = DecodeFirst;

std::size_t EncodeFirst(const std::uint8_t* in, std::size_t n, char*& end)
{
    UseLaneWidth(LaneWidth());
    return EncodeInUse(in, n, end);
}

std::size_t DecodeFirst(const std::uint8_t* in, std::size_t n, char*& end)
{
    UseLaneWidth(LaneWidth());
    return DecodeInUse(in, n, end);
}

int AskProcessor()
{
#ifdef BASE64U_HAVE_LANES
    __builtin_cpu_init();
    if (static_cast<bool>(__builtin_cpu_supports("avx2")))
        return 32;
    if (static_cast<bool>(__builtin_cpu_supports("ssse3")))
        return 16;
#endif
    return 0;
}

} // namespace

int LaneWidth()
{
    static const int width = AskProcessor();
    return width;
}

bool UseLaneWidth(int width)
{
    if ((width != 0 && width != 16 && width != 32) || width > LaneWidth())
        return false;
#ifdef BASE64U_HAVE_LANES
    if (width == 32) {
        EncodeInUse = EncodeAvx2;
        DecodeInUse = DecodeAvx2;
        return true;
    }
    if (width == 16) {
        EncodeInUse = EncodeSsse3;
        DecodeInUse = DecodeSsse3;
        return true;
    }
#endif
    EncodeInUse = NoRounds;
    DecodeInUse = NoRounds;
    return true;
}

int LaneWidthInUse()
{
#ifdef BASE64U_HAVE_LANES
    if (EncodeInUse == EncodeAvx2 && DecodeInUse == DecodeAvx2)
        return 32;
    if (EncodeInUse == EncodeSsse3 && DecodeInUse == DecodeSsse3)
        return 16;
#endif
    return EncodeInUse == NoRounds && DecodeInUse == NoRounds ? 0 : -1;
}

std::size_t EncodeRounds(const std::uint8_t* in, std::size_t n, char*& end)
{
    return EncodeInUse(in, n, end);
}

std::size_t DecodeRounds(const std::uint8_t* in, std::size_t n, char*& end)
{
    return DecodeInUse(in, n, end);
}

} // namespace base64u
