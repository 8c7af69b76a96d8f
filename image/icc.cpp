#include "image/icc.h"

#include <fstream>
#include <iterator>

namespace tessaly {

// Placeholder: the Little CMS 2 implementation replaces this file.
struct TIEICC::Impl {};

TIEICC::TIEICC() = default;
TIEICC::~TIEICC() = default;
TIEICC::TIEICC(const TIEICC& Other) { Assign(Other); }
TIEICC& TIEICC::operator=(const TIEICC& Other) {
    if (this != &Other) Assign(Other);
    return *this;
}
void TIEICC::LoadFromBuffer(const void* Buffer, size_t Length) {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    fRaw.assign(p, p + Length);
    fApplied = false;
    ReadHeader();
}
bool TIEICC::LoadFromFile(const std::string& FileName) {
    std::ifstream f(FileName, std::ios::binary);
    if (!f) return false;
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), {});
    LoadFromBuffer(data.data(), data.size());
    return true;
}
void TIEICC::Assign(const TIEICC& Source) {
    fRaw = Source.fRaw;
    fApplied = Source.fApplied;
    fInputColorSpace = Source.fInputColorSpace;
    fOutputColorSpace = Source.fOutputColorSpace;
    fImpl.reset();
}
void TIEICC::Clear() {
    fRaw.clear();
    fApplied = false;
    fInputColorSpace.clear();
    fOutputColorSpace.clear();
    fImpl.reset();
}
bool TIEICC::IsValid() const { return false; }
void TIEICC::Assign_sRGBProfile() {}
void TIEICC::Assign_AdobeRGB1998() {}
void TIEICC::Assign_CMYKProfile() {}
bool TIEICC::InitTransform(TIEICC&, TIECMSColorSpace, TIECMSColorSpace, int, uint32_t) {
    return false;
}
bool TIEICC::Transform(TIEICC&, TIECMSColorSpace, TIECMSColorSpace, int, uint32_t, const void*,
                       void*, int) {
    return false;
}
void TIEICC::FreeTransform() {}
bool TIEICC::CheckTransform(TIECMSColorSpace) const { return true; }
void TIEICC::ReadHeader() {
    fInputColorSpace.clear();
    fOutputColorSpace.clear();
    if (fRaw.size() > 128) {
        fInputColorSpace.assign(reinterpret_cast<const char*>(&fRaw[16]), 4);
        fOutputColorSpace.assign(reinterpret_cast<const char*>(&fRaw[20]), 4);
    }
}

}  // namespace tessaly
