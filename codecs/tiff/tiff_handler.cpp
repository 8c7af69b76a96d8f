/*
 * Holds a TIFF file as a list of pages. Each page is a directory of tags carrying values, data
 * blocks or sub-directories. Callers read, set, copy, rename and delete tags, and insert, remove,
 * swap and move pages; the whole structure is then written back as a new file. Reading walks the
 * directory chain through TStructureReader; writing lays out a fresh header and links the
 * directories through TStructureWriter. All pages share one byte order, offset size and version
 * word (fBigEndian, fBigTIFF, fVersion), which page insertion and tag copying check. Failures
 * return false or an empty result, with the text in fLastError.
 */
#include "codecs/tiff/tiff_handler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>

#include "codecs/tiff/tiff_structure.h"
#include "codecs/tiff/tiff_structure_reader.h"
#include "codecs/tiff/tiff_structure_writer.h"
#include "codecs/tiff/tiff_write.h"
#include "io/byte_reader.h"
#include "io/byte_writer.h"
#include "io/picture_io.h"

namespace tessaly {

using namespace tiff;

namespace {

// The offset tags of old-style JPEG data, whose values may point into any block of the page.
bool IsAnchorTag(uint16_t Code) {
    return Code == kTagJPEGInterchangeFormat || Code == kTagJPEGQTables ||
           Code == kTagJPEGDCTables || Code == kTagJPEGACTables;
}

// Removes tag Index from D. Blocks of it that other tags still point into (an old-style JPEG
// stream inside the strip, say) are handed to the first tag that points into each, so that
// removing a tag never leaves another's offset without its data.
void RemoveTag(TIETIFFDirectory& D, size_t Index) {
    // Gone is moved out and erased before the loop, so its blocks can be handed on and it is not
    // visited itself.
    TIETIFFTag Gone = std::move(D.Tags[Index]);
    D.Tags.erase(D.Tags.begin() + int64_t(Index));
    // Old block index -> (new owner's code, index among the owner's blocks).
    std::map<uint32_t, std::pair<uint16_t, uint32_t>> Moved;
    for (TIETIFFTag& T : D.Tags) {
        if (!T.IsAnchored) continue;
        for (TIETIFFTag::TAnchor& A : T.Anchors) {
            // Anchors into other tags, and block numbers Gone does not hold, are left unchanged.
            if (A.BlockTag != Gone.Code || A.Block >= Gone.Blocks.size()) continue;
            auto It = Moved.find(A.Block);
            if (It == Moved.end()) {
                T.Blocks.push_back(std::move(Gone.Blocks[A.Block]));
                It = Moved.emplace(A.Block, std::pair{T.Code, uint32_t(T.Blocks.size() - 1)}).first;
            }
            A.BlockTag = It->second.first;
            A.Block = It->second.second;
        }
    }
}

// Removes every tag of Code from D (see RemoveTag).
void RemoveTags(TIETIFFDirectory& D, uint16_t Code) {
    // Walking backwards keeps the indices still to visit valid after each erase.
    for (size_t i = D.Tags.size(); i-- > 0;)
        if (D.Tags[i].Code == Code) RemoveTag(D, i);
}

// T, a tag of directory From, with copies of the blocks of other tags it points into, so that
// it can stand in another directory. False when a block it points into is missing.
bool MakeSelfContained(const TIETIFFDirectory& From, TIETIFFTag& T) {
    // A tag that points into nothing needs no copies.
    if (!T.IsAnchored) return true;
    std::map<std::pair<uint16_t, uint32_t>, uint32_t> Copied;
    for (TIETIFFTag::TAnchor& A : T.Anchors) {
        // Anchors into T's own blocks are already self-contained.
        if (A.BlockTag == T.Code) continue;
        auto It = Copied.find({A.BlockTag, A.Block});
        if (It == Copied.end()) {
            const TIETIFFTag* Owner = FindIn(From, A.BlockTag);
            if (!Owner || A.Block >= Owner->Blocks.size()) return false;
            T.Blocks.push_back(Owner->Blocks[A.Block]);
            It =
                Copied.emplace(std::pair{A.BlockTag, A.Block}, uint32_t(T.Blocks.size() - 1)).first;
        }
        // Afterwards every anchor of T points into T's own blocks; anchors into the same source
        // block share one copy.
        A.BlockTag = T.Code;
        A.Block = It->second;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------

TIETIFFHandler::TIETIFFHandler(const std::filesystem::path& FileName) { ReadFile(FileName); }

TIETIFFHandler::TIETIFFHandler(TIEStream& Stream) { ReadStream(Stream); }

bool TIETIFFHandler::ReadStream(TIEStream& Stream) {
    FreeData();
    const int64_t Base = Stream.Position();
    TIEByteReader R(Stream, Base);
    TTIFFHeader Header;
    std::string Why;
    // The comma sets fLastError and then returns false. FreeData has already run, so a failed read
    // leaves the handler empty.
    if (!ParseTIFFHeader(R, Header, Why)) return fLastError = "TIFF: " + Why, false;
    TStructureReader Reader(Stream, Base, !Header.LittleEndian, Header.BigTIFF, Header.Version);
    std::vector<TIETIFFDirectory> Pages;
    std::set<uint64_t> Visited;
    uint64_t Offset = Header.FirstIFD;
    // The global MaxFrames load limit caps how many pages are kept.
    const int64_t MaxPages = TIELoadLimits::FromGlobalSettings().MaxFrames;
    // The chain ends at a link of 0, at any directory met before, outside the stream, at a
    // directory that cannot be read or is empty, and after MaxFrames pages.
    while (Offset >= 8 && Offset < uint64_t(Reader.Size()) && Visited.insert(Offset).second &&
           int64_t(Pages.size()) < MaxPages) {
        TIETIFFDirectory Page;
        uint64_t Next = 0;
        std::vector<uint64_t> Ancestors;
        // A directory without entries ends the chain too, as in the TIFF reader.
        if (!Reader.ReadDirectory(Offset, Page, &Next, Ancestors, 0) || Page.Tags.empty()) break;
        Pages.push_back(std::move(Page));
        Offset = Next;
    }
    // A failure the reader recorded rejects the file, even when some pages were read before it.
    if (Reader.Failed()) return fLastError = "TIFF: " + Reader.Error(), false;
    if (Pages.empty())
        return fLastError =
                   "TIFF: no directory readable at offset " + std::to_string(Header.FirstIFD),
               false;
    // Format fields are set only once at least one page was read.
    fBigEndian = !Header.LittleEndian;
    fBigTIFF = Header.BigTIFF;
    fVersion = Header.Version;
    fPages = std::move(Pages);
    return true;
}

bool TIETIFFHandler::ReadFile(const std::filesystem::path& FileName) {
    TIEFileStream Stream(FileName, fmOpenRead);
    return ReadStream(Stream);
}

bool TIETIFFHandler::InsertPages(TIETIFFHandler& Other, int PageIndex) {
    // An empty handler adopts the incoming file's format. Otherwise the byte orders must match,
    // though classic pages may go into a BigTIFF file.
    if (fPages.empty()) {
        fBigEndian = Other.fBigEndian;
        fBigTIFF = Other.fBigTIFF;
        fVersion = Other.fVersion;
    } else if (Other.fBigEndian != fBigEndian || (Other.fBigTIFF && !fBigTIFF)) {
        // The values and the image data are in the other file's byte order, which only a
        // decoder could turn around; 64-bit offsets and types do not fit a classic file.
        return fLastError = "TIFF: pages of another byte order or offset size", false;
    }
    // An index out of range appends at the end.
    if (PageIndex < 0 || PageIndex > int(fPages.size())) PageIndex = int(fPages.size());
    fPages.insert(fPages.begin() + PageIndex, std::make_move_iterator(Other.fPages.begin()),
                  std::make_move_iterator(Other.fPages.end()));
    return true;
}

bool TIETIFFHandler::InsertTIFFStream(TIEStream& Stream, int PageIndex) {
    TIETIFFHandler Other;
    if (!Other.ReadStream(Stream)) return fLastError = Other.fLastError, false;
    return InsertPages(Other, PageIndex);
}

bool TIETIFFHandler::InsertPageAsImage(TIEBitmap& Bitmap, TIOParams& Params, int PageIndex) {
    TIEMemoryStream Coded;
    bool Aborting = false;
    TProgressRec Progress(Aborting);
    // A result of 0 means the encoder failed, with the reason in Progress.AbortReason.
    if (TIFFEncodePage(Coded, false, &Bitmap, Params, Progress) == 0)
        return fLastError = "TIFF: " + Progress.AbortReason, false;
    // Rewinds so the freshly coded bytes can be parsed as a TIFF file.
    Coded.Seek(0, soBeginning);
    TIETIFFHandler Page;
    if (!Page.ReadStream(Coded)) return fLastError = Page.fLastError, false;
    // The writer codes little-endian; its 8-bit rows read the same in either order.
    if (!fPages.empty() && !Page.SetLittleEndian(GetLittleEndian()))
        return fLastError = "TIFF: the page's samples cannot change byte order", false;
    // An empty handler takes over the page's little-endian order here; otherwise the order was
    // matched above.
    return InsertPages(Page, PageIndex);
}

bool TIETIFFHandler::InsertPageAsFile(const std::filesystem::path& FileName, int PageIndex) {
    TIEBitmap Bitmap;
    TPictureIO IO(Bitmap);
    if (!IO.LoadFromFile(FileName, true))
        return fLastError = "cannot load " + FileName.string() + ": " + IO.AbortReason(), false;
    return InsertPageAsImage(Bitmap, IO.Params(), PageIndex);
}

bool TIETIFFHandler::InsertPageAsStream(TIEStream& Stream, int PageIndex) {
    TIEBitmap Bitmap;
    TPictureIO IO(Bitmap);
    if (!IO.LoadFromStream(Stream, 0))
        return fLastError = "cannot load the picture: " + IO.AbortReason(), false;
    return InsertPageAsImage(Bitmap, IO.Params(), PageIndex);
}

bool TIETIFFHandler::InsertTIFFFile(const std::filesystem::path& FileName, int PageIndex) {
    TIEFileStream Stream(FileName, fmOpenRead);
    return InsertTIFFStream(Stream, PageIndex);
}

std::vector<uint8_t> TIETIFFHandler::WriteToBytes(int Page) const {
    // The comma returns an empty vector, which is the failure signal for WriteStream and
    // WriteFile. The empty-page check then covers all pages when Page is not valid, and only that
    // page when it is, matching which pages get written.
    if (fPages.empty()) return fLastError = "TIFF: no page to write", std::vector<uint8_t>{};
    // A directory without entries ends the page chain for every reader (ours and libtiff,
    // which refuses it outright): writing one would lose the pages after it.
    for (int p = 0; p < int(fPages.size()); ++p)
        if ((!ValidPage(Page) || p == Page) && fPages[size_t(p)].Tags.empty())
            return fLastError = "TIFF: page " + std::to_string(p) + " has no tags",
                   std::vector<uint8_t>{};
    TStructureWriter W(fBigEndian, fBigTIFF);
    std::vector<uint8_t>& Out = W.Out();
    const uint8_t Mark = fBigEndian ? 'M' : 'I';
    // The header is 8 bytes for classic TIFF or 16 for BigTIFF, zero-filled, and patched field by
    // field below.
    Out.assign(fBigTIFF ? 16 : 8, 0);
    Out[0] = Out[1] = Mark;
    // The version read in is written back unchanged, so, for example, an HD Photo version stays as
    // it was.
    W.Put(2, 2, fVersion);
    if (fBigTIFF) {
        // For BigTIFF, bytes 4–5 give the offset size 8. The first-directory field at 8 starts at
        // 16, and the first written directory overwrites it; the classic field at 4 likewise
        // starts at 8.
        W.Put(4, 2, 8);
        W.Put(8, 8, 16);
    } else {
        W.Put(4, 4, 8);
    }
    // PreviousLink is the position of the last written directory's next-link field; 0 means the
    // header's first-directory field is still to be patched.
    uint64_t PreviousLink = 0;
    for (int p = 0; p < int(fPages.size()); ++p) {
        // With a valid Page, only that page is written, giving a one-page file.
        if (ValidPage(Page) && p != Page) continue;
        uint64_t Link = 0;
        const uint64_t At = W.WriteDirectory(fPages[size_t(p)], Link);
        if (PreviousLink)
            W.Put(PreviousLink, fBigTIFF ? 8 : 4, At);
        else
            W.Put(fBigTIFF ? 8 : 4, fBigTIFF ? 8 : 4, At);
        PreviousLink = Link;
    }
    if (const std::string Why = W.Error(); !Why.empty())
        return fLastError = "TIFF: " + Why, std::vector<uint8_t>{};
    // Moves the writer's buffer out rather than copying it.
    return std::move(Out);
}

bool TIETIFFHandler::WriteStream(TIEStream& Stream, int Page) const {
    const std::vector<uint8_t> Bytes = WriteToBytes(Page);
    if (Bytes.empty()) return false;
    Stream.WriteBuffer(Bytes);
    return true;
}

bool TIETIFFHandler::WriteFile(const std::filesystem::path& FileName, int Page) const {
    const std::vector<uint8_t> Bytes = WriteToBytes(Page);
    if (Bytes.empty()) return false;
    // The file is created only after encoding succeeded, so a failed encode does not touch an
    // existing file.
    TIEFileStream Stream(FileName, fmCreate);
    Stream.WriteBuffer(Bytes);
    Stream.Close();
    return true;
}

// Every getter goes through this bounds check, so a bad page or tag index gives 0, empty or null
// rather than an out-of-range access.
const TIETIFFTag* TIETIFFHandler::Tag(int Page, int TagIndex) const {
    if (!ValidPage(Page)) return nullptr;
    const std::vector<TIETIFFTag>& Tags = fPages[size_t(Page)].Tags;
    if (TagIndex < 0 || TagIndex >= int(Tags.size())) return nullptr;
    return &Tags[size_t(TagIndex)];
}

int TIETIFFHandler::GetTagsCount(int Page) const {
    return ValidPage(Page) ? int(fPages[size_t(Page)].Tags.size()) : 0;
}

uint16_t TIETIFFHandler::GetTagCode(int Page, int TagIndex) const {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    return T ? T->Code : 0;
}

uint16_t TIETIFFHandler::GetTagType(int Page, int TagIndex) const {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    return T ? T->Type : 0;
}

int64_t TIETIFFHandler::GetTagLength(int Page, int TagIndex) const {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    return T ? int64_t(T->Count) : 0;
}

int64_t TIETIFFHandler::GetTagLengthInBytes(int Page, int TagIndex) const {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    if (!T) return 0;
    // A type of unknown size reports the length of its raw bytes instead.
    if (ValueSize(T->Type) == 0) return int64_t(T->Data.size());
    return int64_t(T->Count) * ValueSize(T->Type);
}

// GetTagsCount is 0 for an invalid page, so fPages is never indexed with it.
int TIETIFFHandler::FindTag(int Page, uint16_t Code) const {
    for (int i = 0; i < GetTagsCount(Page); ++i)
        if (fPages[size_t(Page)].Tags[size_t(i)].Code == Code) return i;
    return -1;
}

TIETIFFValue TIETIFFHandler::GetValue(int Page, int TagIndex, int ValueIndex) const {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    if (!T) return int64_t(0);
    // ASCII tags return the string alternative of the variant, whatever ValueIndex is.
    if (T->Type == kTypeASCII) return GetString(Page, TagIndex);
    const int Size = ValueSize(T->Type);
    // These checks keep the Size bytes read from P inside Data. Data blocks and directories give
    // 0.
    if (ValueIndex < 0 || Size == 0 || T->IsDataBlocks || T->IsDirectory ||
        uint64_t(ValueIndex) >= T->Count ||
        T->Data.size() < (uint64_t(ValueIndex) + 1) * uint64_t(Size))
        return int64_t(0);
    const uint8_t* P = T->Data.data() + size_t(ValueIndex) * size_t(Size);
    const bool BE = fBigEndian;
    switch (T->Type) {
        case kTypeSByte:
            return int64_t(int8_t(P[0]));
        case kTypeSShort:
            return int64_t(int16_t(GetUnsigned(P, 2, BE)));
        case kTypeSLong:
            return int64_t(int32_t(GetUnsigned(P, 4, BE)));
        case kTypeSLong8:
            return int64_t(GetUnsigned(P, 8, BE));
        case kTypeRational:
        case kTypeSRational: {
            // A rational is two 4-byte halves; a zero denominator gives 0.0.
            const uint64_t Num = GetUnsigned(P, 4, BE), Den = GetUnsigned(P + 4, 4, BE);
            if (Den == 0) return 0.0;
            if (T->Type == kTypeRational) return double(Num) / double(Den);
            // For signed rationals, both halves are reinterpreted as int32.
            return double(int32_t(Num)) / double(int32_t(Den));
        }
        case kTypeFloat: {
            const uint32_t Bits = uint32_t(GetUnsigned(P, 4, BE));
            float F;
            // The stored bits are reinterpreted as an IEEE float.
            std::memcpy(&F, &Bits, 4);
            return double(F);
        }
        case kTypeDouble: {
            const uint64_t Bits = GetUnsigned(P, 8, BE);
            double D;
            std::memcpy(&D, &Bits, 8);
            return D;
        }
        default:
            // The remaining sized types are read as unsigned integers of Size bytes.
            return int64_t(GetUnsigned(P, Size, BE));
    }
}

int64_t TIETIFFHandler::GetInteger(int Page, int TagIndex, int ValueIndex) const {
    const TIETIFFValue V = GetValue(Page, TagIndex, ValueIndex);
    if (const int64_t* I = std::get_if<int64_t>(&V)) return *I;
    if (const double* D = std::get_if<double>(&V))
        return std::isfinite(*D) && std::fabs(*D) < 9.0e18 ? int64_t(*D) : 0;
    return 0;
}

double TIETIFFHandler::GetFloat(int Page, int TagIndex, int ValueIndex) const {
    const TIETIFFValue V = GetValue(Page, TagIndex, ValueIndex);
    if (const int64_t* I = std::get_if<int64_t>(&V)) return double(*I);
    if (const double* D = std::get_if<double>(&V)) return *D;
    return 0;
}

std::string TIETIFFHandler::GetString(int Page, int TagIndex) const {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    if (!T || T->IsDataBlocks || T->IsDirectory) return {};
    // Only trailing NULs are stripped, so "abc\0\0" gives "abc"; embedded NULs stay.
    size_t End = T->Data.size();
    while (End > 0 && T->Data[End - 1] == 0) --End;
    return std::string(T->Data.begin(), T->Data.begin() + int64_t(End));
}

std::vector<uint8_t> TIETIFFHandler::GetValueRAW(int Page, int TagIndex) const {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    return T ? T->Data : std::vector<uint8_t>{};
}

const TIETIFFDirectory* TIETIFFHandler::GetSubDirectory(int Page, int TagIndex, int Index) const {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    if (!T || !T->IsDirectory || Index < 0 || Index >= int(T->Directories.size())) return nullptr;
    return &T->Directories[size_t(Index)];
}

const std::vector<std::vector<uint8_t>>* TIETIFFHandler::GetDataBlocks(int Page,
                                                                       int TagIndex) const {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    return T && T->IsDataBlocks ? &T->Blocks : nullptr;
}

bool TIETIFFHandler::IsLayoutTag(uint16_t Code) const {
    // Offset/count pairs marked HDPhotoOnly count as layout only in a file whose version is HD
    // Photo's.
    if (IsDirectoryTag(Code) || IsAnchorTag(Code)) return true;
    for (const TBlockPair& Pair : kBlockPairs)
        if ((!Pair.HDPhotoOnly || fVersion == kHDPhotoVersion) &&
            (Code == Pair.OffsetTag || Code == Pair.CountTag))
            return true;
    return false;
}

// Page must be valid; callers check it. Every tag of the code is removed, with its blocks passed
// on by RemoveTag, so the page ends with one such tag, appended last.
void TIETIFFHandler::Replace(int Page, TIETIFFTag&& NewTag) {
    RemoveTags(fPages[size_t(Page)], NewTag.Code);
    fPages[size_t(Page)].Tags.push_back(std::move(NewTag));
}

bool TIETIFFHandler::SetValue(int Page, uint16_t Code, uint16_t Type, const TIETIFFValue& Value) {
    // Layout tags are refused, so offsets, counts, sub-directories and anchors are left as the
    // structure holds them.
    if (!ValidPage(Page) || IsLayoutTag(Code)) return false;
    TIETIFFTag T;
    T.Code = Code;
    T.Type = Type;
    T.Count = 1;
    if (const std::string* S = std::get_if<std::string>(&Value)) {
        // A string is accepted only for ASCII. The terminating NUL is added and counted, so "abc"
        // gives a Count of 4.
        if (Type != kTypeASCII) return false;
        T.Data.assign(S->begin(), S->end());
        T.Data.push_back(0);
        T.Count = T.Data.size();
        Replace(Page, std::move(T));
        return true;
    }
    const double Number = std::holds_alternative<double>(Value) ? std::get<double>(Value)
                                                                : double(std::get<int64_t>(Value));
    // NaN and infinities are refused for every numeric type.
    if (!std::isfinite(Number)) return false;
    const int Size = ValueSize(Type);
    // An unknown type gives Size 0 and is refused in the default case below.
    T.Data.assign(size_t(Size), 0);
    TIEByteWriter W{std::span(T.Data)};
    const TIEByteOrder Order = fBigEndian ? TIEByteOrder::Big : TIEByteOrder::Little;
    switch (Type) {
        case kTypeByte:
        case kTypeShort:
        case kTypeLong:
        case kTypeIFD:
        case kTypeLong8:
        case kTypeIFD8: {
            // Integers are taken as they are; doubles are rounded half away from zero, so 2.5
            // gives 3.
            const int64_t I = std::holds_alternative<int64_t>(Value)
                                  ? std::get<int64_t>(Value)
                                  : int64_t(std::llround(Number));
            // For example, a SHORT (Size 2) takes 65535, but 65536 >> 16 is 1, so 65536 is
            // refused.
            if (I < 0 || (Size < 8 && uint64_t(I) >> (8 * Size))) return false;
            W.UnsignedOf(uint64_t(I), Size, Order);
            break;
        }
        case kTypeSByte:
        case kTypeSShort:
        case kTypeSLong:
        case kTypeSLong8: {
            const int64_t I = std::holds_alternative<int64_t>(Value)
                                  ? std::get<int64_t>(Value)
                                  : int64_t(std::llround(Number));
            // For example, an SSHORT has a Limit of 32768 and takes −32768 through 32767.
            const int64_t Limit = Size < 8 ? int64_t(1) << (8 * Size - 1) : INT64_MAX;
            if (Size < 8 && (I < -Limit || I >= Limit)) return false;
            W.SignedOf(I, Size, Order);
            break;
        }
        case kTypeRational:
        case kTypeSRational: {
            // The value as a fraction with the largest denominator that keeps the numerator
            // in range: exact for integers and for values such as 0.5 or 1/3 to 9 digits.
            const bool Signed = Type == kTypeSRational;
            if (!Signed && Number < 0) return false;
            const double Max = Signed ? 2147483647.0 : 4294967295.0;
            if (std::fabs(Number) > Max) return false;
            // For example, 0.5 gives a Den of 10 and stores 5/10; 1/3 climbs to 10^9 and stores
            // 333333333/1000000000; an integer such as 3000000000 stays at 3000000000/1.
            uint64_t Den = 1;
            while (Den < 1000000000 && std::fabs(Number * double(Den * 10)) <= Max &&
                   std::fabs(Number * double(Den) - std::round(Number * double(Den))) > 1e-9)
                Den *= 10;
            const int64_t Num = std::llround(Number * double(Den));
            // The unsigned case cannot see a negative Num, since negatives were refused above.
            if (Signed)
                W.SignedOf(Num, 4, Order);
            else
                W.UnsignedOf(uint64_t(Num), 4, Order);
            W.UnsignedOf(Den, 4, Order);
            break;
        }
        case kTypeFloat: {
            const float F = float(Number);
            uint32_t Bits;
            std::memcpy(&Bits, &F, 4);
            W.UnsignedOf(Bits, 4, Order);
            break;
        }
        case kTypeDouble: {
            uint64_t Bits;
            std::memcpy(&Bits, &Number, 8);
            W.UnsignedOf(Bits, 8, Order);
            break;
        }
        default:
            return false;
    }
    if (!W.Ok()) return false;
    Replace(Page, std::move(T));
    return true;
}

bool TIETIFFHandler::SetValueRAW(int Page, uint16_t Code, uint16_t Type, uint64_t Count,
                                 std::span<const uint8_t> Data) {
    if (!ValidPage(Page) || IsLayoutTag(Code)) return false;
    const int Size = ValueSize(Type);
    // The count cap keeps Count × Size far from overflow. Data must match exactly, so three SHORTs
    // need 6 bytes.
    if (Size == 0 || Count > (uint64_t(1) << 40) || Data.size() != Count * uint64_t(Size))
        return false;
    TIETIFFTag T;
    T.Code = Code;
    T.Type = Type;
    T.Count = Count;
    T.Data.assign(Data.begin(), Data.end());
    Replace(Page, std::move(T));
    return true;
}

bool TIETIFFHandler::CopyTag(int SrcPage, int SrcTagIndex, const TIETIFFHandler& Source,
                             int DstPage) {
    const TIETIFFTag* T = Source.Tag(SrcPage, SrcTagIndex);
    if (!T || !ValidPage(DstPage)) return false;
    // Values and blocks are copied as raw bytes in the source's order, so both files must share
    // byte order and offset size.
    if (Source.fBigEndian != fBigEndian || Source.fBigTIFF != fBigTIFF) return false;
    TIETIFFTag Copy = *T;  // values, blocks and directories are copied deeply
    // Blocks of other tags that the copy points into are copied into the copy, so it no longer
    // depends on the source page.
    if (!MakeSelfContained(Source.fPages[size_t(SrcPage)], Copy))
        return fLastError = "TIFF: tag " + std::to_string(T->Code) +
                            " points into data its page does not hold",
               false;
    Replace(DstPage, std::move(Copy));
    return true;
}

bool TIETIFFHandler::DeleteTag(int Page, int TagIndex) {
    if (!Tag(Page, TagIndex)) return false;
    RemoveTag(fPages[size_t(Page)], size_t(TagIndex));
    return true;
}

bool TIETIFFHandler::ChangeTagCode(int Page, int TagIndex, uint16_t NewCode) {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    // Tags holding data blocks or directories, and layout codes on either side, cannot be renamed.
    if (!T || T->IsDataBlocks || T->IsDirectory || IsLayoutTag(T->Code) || IsLayoutTag(NewCode))
        return false;
    // A tag of the new code is replaced, as SetValue and CopyTag replace it: one entry per
    // code is all a directory may hold.
    TIETIFFDirectory& D = fPages[size_t(Page)];
    // When a removed duplicate lies before TagIndex, the erase shifts the renamed tag down. For
    // example, removing index 2 moves index 5 to 4.
    for (size_t i = D.Tags.size(); i-- > 0;)
        if (i != size_t(TagIndex) && D.Tags[i].Code == NewCode) {
            RemoveTag(D, i);
            if (i < size_t(TagIndex)) --TagIndex;
        }
    D.Tags[size_t(TagIndex)].Code = NewCode;
    return true;
}

int TIETIFFHandler::InsertPage(int PageIndex) {
    // The new page has no tags, so WriteToBytes refuses to write it until a tag is set.
    if (PageIndex < 0 || PageIndex > int(fPages.size())) PageIndex = int(fPages.size());
    fPages.insert(fPages.begin() + PageIndex, TIETIFFDirectory{});
    return PageIndex;
}

bool TIETIFFHandler::DeletePage(int Page) {
    if (!ValidPage(Page)) return false;
    fPages.erase(fPages.begin() + Page);
    return true;
}

bool TIETIFFHandler::ExchangePage(int PageA, int PageB) {
    if (!ValidPage(PageA) || !ValidPage(PageB)) return false;
    std::swap(fPages[size_t(PageA)], fPages[size_t(PageB)]);
    return true;
}

bool TIETIFFHandler::MovePage(int From, int To) {
    // To is the index after the removal. For example, with pages A B C, moving 0 to 2 gives B C A.
    if (!ValidPage(From) || !ValidPage(To)) return false;
    TIETIFFDirectory Moved = std::move(fPages[size_t(From)]);
    fPages.erase(fPages.begin() + From);
    fPages.insert(fPages.begin() + To, std::move(Moved));
    return true;
}

bool TIETIFFHandler::SaveTagToFile(int Page, int TagIndex,
                                   const std::filesystem::path& FileName) const {
    const TIETIFFTag* T = Tag(Page, TagIndex);
    if (!T) return false;
    TIEFileStream Stream(FileName, fmCreate);
    // Data blocks are written one after another, in order; otherwise the raw value bytes are
    // written in the file's byte order.
    if (T->IsDataBlocks)
        for (const std::vector<uint8_t>& B : T->Blocks) Stream.WriteBuffer(B);
    else
        Stream.WriteBuffer(T->Data);
    Stream.Close();
    return true;
}

namespace {

// Whether every value of the directory (and those below it) can change byte order; with
// Apply, changes them.
bool SwapDirectory(TIETIFFDirectory& D, bool BigEndian, bool Apply) {
    for (TIETIFFTag& T : D.Tags) {
        if (T.IsDirectory) {
            for (TIETIFFDirectory& Child : T.Directories) {
                if (!SwapDirectory(Child, BigEndian, Apply)) return false;
                for (TIETIFFDirectory& Following : Child.Chained)
                    if (!SwapDirectory(Following, BigEndian, Apply)) return false;
            }
            continue;
        }
        // Only the checking pass looks at samples. Strips or tiles with more than 8 bits per
        // sample cannot change order, because their image bytes would need reordering;
        // BitsPerSample is read in the current order.
        if (!Apply && (T.Code == kTagStripOffsets || T.Code == kTagTileOffsets) && T.IsDataBlocks) {
            const TIETIFFTag* Bits = FindIn(D, kTagBitsPerSample);
            const std::vector<uint64_t> V =
                Bits ? IntegerValues(*Bits, BigEndian) : std::vector<uint64_t>{};
            for (uint64_t B : V)
                if (B > 8) return false;
        }
        // Data blocks and anchored tags keep their bytes unchanged.
        if (T.IsDataBlocks || T.IsAnchored) continue;
        int Size = ValueSize(T.Type);
        // A type of unknown size blocks the whole change.
        if (Size == 0) return false;
        // A rational's two halves are reversed separately. For example, a big-endian LONG 00 00 00
        // 01 becomes 01 00 00 00.
        if (T.Type == kTypeRational || T.Type == kTypeSRational) Size = 4;
        if (Apply && Size > 1)
            for (size_t i = 0; i + size_t(Size) <= T.Data.size(); i += size_t(Size))
                std::reverse(T.Data.begin() + int64_t(i), T.Data.begin() + int64_t(i) + Size);
    }
    return true;
}

}  // namespace

bool TIETIFFHandler::SetLittleEndian(bool LittleEndian) {
    if (LittleEndian == !fBigEndian) return true;
    // Every page is checked before any is changed, so a refusal leaves the handler as it was.
    for (TIETIFFDirectory& Page : fPages)
        if (!SwapDirectory(Page, fBigEndian, false)) return false;
    for (TIETIFFDirectory& Page : fPages) SwapDirectory(Page, fBigEndian, true);
    fBigEndian = !LittleEndian;
    return true;
}

void TIETIFFHandler::FreeData() {
    fPages.clear();
    fBigEndian = false;
    fBigTIFF = false;
    // An emptied handler is classic TIFF and little-endian.
    fVersion = kClassicVersion;
    fLastError.clear();
}

}  // namespace tessaly
