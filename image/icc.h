// TIEICC: an ICC colour profile with one cached transform, on Little CMS 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "image/color_convert.h"

namespace tessaly {

class TIEICC {
  public:
    TIEICC();
    ~TIEICC();
    TIEICC(const TIEICC& Other);
    TIEICC& operator=(const TIEICC& Other);

    // Copies the bytes; resets fApplied and the cached transform.
    void LoadFromBuffer(const void* Buffer, size_t Length);
    // Reads the whole file; false when it cannot be read.
    bool LoadFromFile(const std::string& FileName);
    // With StandardICC the rest of the stream is the profile; without it a 32-bit
    // little-endian length precedes the bytes. False (profile cleared) on a short stream.
    bool LoadFromStream(std::istream& Stream, bool StandardICC);
    // Writes the bytes in the same two forms.
    void SaveToStream(std::ostream& Stream, bool StandardICC) const;
    void Assign(const TIEICC& Source);
    void Clear();
    bool IsEmpty() const { return fRaw.empty(); }
    // The colour-management service accepted the profile.
    bool IsValid() const;

    // The built-in profiles.
    void Assign_sRGBProfile();
    void Assign_AdobeRGB1998();
    void Assign_CMYKProfile();

    // Builds (or keeps, when nothing changed) the transform from this profile to Destination
    // for the two layouts. Intent and Flags are the colour-management service's rendering
    // intent (0 = perceptual) and flags. Returns false when the transform cannot be made.
    bool InitTransform(TIEICC& Destination, TIECMSColorSpace InputFormat,
                       TIECMSColorSpace OutputFormat, int Intent, uint32_t Flags);
    // Converts Count pixels of one row; builds the transform first when needed.
    bool Transform(TIEICC& Destination, TIECMSColorSpace InputFormat, TIECMSColorSpace OutputFormat,
                   int Intent, uint32_t Flags, const void* Src, void* Dst, int Count);
    // Frees the transform; sets fApplied when one existed.
    void FreeTransform();
    // Whether the profile's data colour space fits the input layout (no recorded space fits all).
    bool CheckTransform(TIECMSColorSpace InputFormat) const;

    const std::vector<uint8_t>& Raw() const { return fRaw; }
    const uint8_t* fRawData() const { return fRaw.data(); }
    size_t fRawLen() const { return fRaw.size(); }
    bool fApplied = false;
    // Four-character signatures from the header (bytes 16-19 and 20-23), "" when absent.
    std::string fInputColorSpace;
    std::string fOutputColorSpace;

  private:
    struct Impl;  // the service's profile handle and the cached transform
    void ReadHeader();
    void OpenProfile();
    std::vector<uint8_t> fRaw;
    std::unique_ptr<Impl> fImpl;
    // Bumped whenever the bytes change, so a transform cached against this profile as a
    // destination is rebuilt when the destination is reloaded at the same address.
    uint64_t fGeneration = 0;
};

}  // namespace tessaly
