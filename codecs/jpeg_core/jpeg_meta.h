// The application segments of a JPEG file that travel through TIOParams: ICC profile chunks,
// the IPTC block inside the Photoshop segment, XMP, and the order in which segments are
// written back. Plain byte work, independent of the JPEG library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/params.h"

namespace tessaly {

// Marker type bytes.
constexpr uint8_t kJpegAPP0 = 0xE0;
constexpr uint8_t kJpegAPP1 = 0xE1;
constexpr uint8_t kJpegAPP2 = 0xE2;
constexpr uint8_t kJpegAPP13 = 0xED;
constexpr uint8_t kJpegAPP14 = 0xEE;
constexpr uint8_t kJpegCOM = 0xFE;

// The largest segment payload a marker can carry (65,535 minus the length field).
constexpr size_t kJpegMaxMarkerData = 65533;
// Bytes of an ICC profile per APP2 chunk written.
constexpr size_t kJpegICCChunk = 32000;

// "http://ns.adobe.com/xap/1.0/" with its zero byte: 29 bytes.
extern const char kXMPSignature[];
constexpr size_t kXMPSignatureLen = 29;

// An APP2 segment carrying a chunk of an ICC profile ("ICC_PROFILE", 0, seq, count, data).
bool IsICCSegment(uint8_t Type, std::span<const uint8_t> Data);
bool IsExifSegment(uint8_t Type, std::span<const uint8_t> Data);
bool IsXMPSegment(uint8_t Type, std::span<const uint8_t> Data);
bool IsJFIFSegment(uint8_t Type, std::span<const uint8_t> Data);

// Joins the ICC chunks of the segments in sequence order. nullopt when there are none, or
// when they do not form one complete profile (a chunk missing, repeated or counted
// inconsistently): a partial profile would be worse than none.
std::optional<std::vector<uint8_t>> JoinICCSegments(std::span<const TIEMarker> Segments);

// Splits a profile into APP2 segments of at most kJpegICCChunk profile bytes each.
std::vector<TIEMarker> SplitICCProfile(std::span<const uint8_t> Profile);

// The XMP packet of an APP1 segment (the text after the signature), or nullopt.
std::optional<std::string> XMPFromSegment(std::span<const uint8_t> Data);
// An APP1 payload holding Packet.
std::vector<uint8_t> XMPToSegment(const std::string& Packet);

// Parses an IPTC block, with or without the "Photoshop 3.0" header. Returns false when the
// data holds no IPTC datasets; a dataset running past the end stops the parsing.
bool ParseIPTCBlock(std::span<const uint8_t> Data, std::vector<TIEIPTCInfo>& Items);
// Builds the block: with the Photoshop header (JPEG APP13) or in the bare form used in TIFF,
// which starts with the record-version dataset. Empty items and record 2 dataset 0 are skipped.
std::vector<uint8_t> BuildIPTCBlock(std::span<const TIEIPTCInfo> Items, bool PhotoshopHeader);
// Whether the bare datasets that BuildIPTCBlock would write are empty.
bool IPTCIsEmpty(std::span<const TIEIPTCInfo> Items);

// Overwrites the Photoshop resolution resource ("8BIM" 0x03ED) of an APP13 payload with
// DpiX and DpiY, when the resource is there and holds at least 16 bytes.
void PatchPhotoshopResolution(std::vector<uint8_t>& App13, int DpiX, int DpiY);

// The resolution of the first directory of an EXIF APP1 payload ("Exif", 0, 0, TIFF data):
// XResolution, YResolution and ResolutionUnit. False when the block or the tags are absent.
bool ExifResolution(std::span<const uint8_t> Data, double& XRes, double& YRes, int& Unit);

// Orders segments for writing: by marker type, ICC chunks by sequence number, other
// segments of one type in their list order, and the first EXIF segment first among the
// APP1 segments.
void SortSegmentsForWriting(std::vector<TIEMarker>& Segments);

}  // namespace tessaly
