// TIETIFFHandler: the TIFF tag editor. Loads the whole structure of a TIFF-like file (every
// page, every tag with its values, the strip, tile, embedded-JPEG and HD Photo image data,
// and the EXIF, GPS, interoperability and child directories) into memory, lets tags and
// pages be found, copied, changed and deleted, and writes the structure out as a new file
// with every offset laid out afresh.
//
// Values are kept in the byte order of the file they came from; the version word is kept
// as read (42 for TIFF, 444 for HD Photo), and a BigTIFF file is written back as BigTIFF.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "codecs/exif/tiff_format.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "io/stream.h"

namespace tessaly {

struct TIETIFFDirectory;

// One directory entry with what it refers to.
struct TIETIFFTag {
    uint16_t Code = 0;
    uint16_t Type = 0;
    // Number of values; for a data-block tag the number of blocks, for a directory pointer
    // the number of directories.
    uint64_t Count = 0;
    // The values in the file's byte order (Count x type size bytes). For a field type of
    // unknown size, the value field exactly as it was stored.
    std::vector<uint8_t> Data;
    // The offset tag of a data-block pair (strips, tiles, JPEG interchange data, HD Photo
    // image and alpha data): the bytes of each block. Its offsets are assigned when writing.
    bool IsDataBlocks = false;
    std::vector<std::vector<uint8_t>> Blocks;
    // A directory pointer (EXIF, GPS, interoperability, child images): the directories.
    bool IsDirectory = false;
    std::vector<TIETIFFDirectory> Directories;
    // Offsets of old-style JPEG data (an interchange stream without a length, the quantisation
    // and Huffman tables): each value points into a block (of this tag when BlockTag is its
    // own code, else of the data-block tag BlockTag of the same directory), Delta bytes in.
    struct TAnchor {
        uint16_t BlockTag = 0;
        uint32_t Block = 0;
        uint64_t Delta = 0;
    };
    bool IsAnchored = false;
    std::vector<TAnchor> Anchors;
};

struct TIETIFFDirectory {
    std::vector<TIETIFFTag> Tags;
    // Child images of tag 330 may be chained by their own links: the directories that
    // follow this one, in order.
    std::vector<TIETIFFDirectory> Chained;
};

// What GetValue returns: text for ASCII, a number for the rational and floating types, an
// integer for the others.
using TIETIFFValue = std::variant<int64_t, double, std::string>;

class TIETIFFHandler {
  public:
    TIETIFFHandler() = default;
    // Reads the file or the stream (from its position); an unreadable file leaves the editor
    // empty (see LastError).
    explicit TIETIFFHandler(const std::filesystem::path& FileName);
    explicit TIETIFFHandler(TIEStream& Stream);

    // Reads a TIFF-like structure starting at the stream's position (every offset of the
    // file is relative to it). False, with the editor empty and the reason in LastError, for
    // a header without "II"/"MM", a first directory outside the stream, no readable page,
    // or a file whose references add up to more than four times its size. Entries whose
    // values lie outside the stream are dropped; a damaged directory ends the page chain.
    bool ReadStream(TIEStream& Stream);
    // Throws EIEFileOpenError when the file cannot be opened.
    bool ReadFile(const std::filesystem::path& FileName);

    // Reads another file and inserts its pages before page PageIndex (at the end when out of
    // range). False when that file cannot be read, differs in byte order, or is a BigTIFF
    // file while this one is classic.
    bool InsertTIFFStream(TIEStream& Stream, int PageIndex);
    bool InsertTIFFFile(const std::filesystem::path& FileName, int PageIndex);

    // Codes a picture as a TIFF page with the TIFF settings of Params (which the writer
    // brings in line with what it wrote) and inserts it before page PageIndex. The File and
    // Stream forms load the picture first, from any format the registry reads. In an editor
    // of big-endian byte order, pages of more than 8 bits per sample are refused. False with
    // the reason in LastError.
    bool InsertPageAsImage(TIEBitmap& Bitmap, TIOParams& Params, int PageIndex);
    bool InsertPageAsFile(const std::filesystem::path& FileName, int PageIndex);
    bool InsertPageAsStream(TIEStream& Stream, int PageIndex);

    // Writes the structure at the stream's position: every page, or only Page when it is a
    // valid index. The file is built in memory and written with one call. False (nothing
    // written, the reason in LastError) when the editor has no page, a page to be written
    // has no tags (as InsertPage leaves it), an offset would point into data that is not
    // written, or the file would exceed the 4 GiB that 32-bit offsets reach. Stream errors
    // throw.
    bool WriteStream(TIEStream& Stream, int Page = -1) const;
    bool WriteFile(const std::filesystem::path& FileName, int Page = -1) const;
    // The bytes WriteStream would write (empty on failure).
    std::vector<uint8_t> WriteToBytes(int Page = -1) const;

    int GetPagesCount() const { return int(fPages.size()); }
    int GetTagsCount(int Page) const;
    uint16_t GetTagCode(int Page, int TagIndex) const;
    uint16_t GetTagType(int Page, int TagIndex) const;
    // Number of values.
    int64_t GetTagLength(int Page, int TagIndex) const;
    // Number of values x the size of the type.
    int64_t GetTagLengthInBytes(int Page, int TagIndex) const;
    // Index of the tag with Code in Page, or -1.
    int FindTag(int Page, uint16_t Code) const;

    // Value ValueIndex as an integer (rationals and floats truncated); 0 when absent.
    int64_t GetInteger(int Page, int TagIndex, int ValueIndex = 0) const;
    // The values as text with the trailing zero bytes dropped.
    std::string GetString(int Page, int TagIndex) const;
    // Value ValueIndex as a number; 0 when absent or a rational with denominator 0.
    double GetFloat(int Page, int TagIndex, int ValueIndex = 0) const;
    TIETIFFValue GetValue(int Page, int TagIndex, int ValueIndex = 0) const;
    // The values as stored, in the file's byte order (empty for data-block and directory
    // tags, which hold no values of their own).
    std::vector<uint8_t> GetValueRAW(int Page, int TagIndex) const;
    // The directory a pointer tag refers to (EXIF, GPS, ...), or null.
    const TIETIFFDirectory* GetSubDirectory(int Page, int TagIndex, int Index = 0) const;
    // The blocks of a data-block tag (empty for other tags).
    const std::vector<std::vector<uint8_t>>* GetDataBlocks(int Page, int TagIndex) const;

    // Sets Code to one value of Type (integer, floating, rational or ASCII types; a string
    // sets an ASCII tag), replacing a tag of that code. False for an unsuitable type or
    // value, for data-block and directory tags (their layout is the editor's), or a bad page.
    bool SetValue(int Page, uint16_t Code, uint16_t Type, const TIETIFFValue& Value);
    // Sets Code to Count values of Type whose bytes (in the file's byte order) are Data.
    bool SetValueRAW(int Page, uint16_t Code, uint16_t Type, uint64_t Count,
                     std::span<const uint8_t> Data);
    // Copies tag SrcTagIndex of SrcPage of Source (with its data, blocks or directories, and
    // the blocks of other tags its offsets point into) to the end of DstPage, replacing a tag
    // of the same code there. Nothing happens (false)
    // between editors of different byte order or offset size.
    bool CopyTag(int SrcPage, int SrcTagIndex, const TIETIFFHandler& Source, int DstPage);
    // Removes a tag. Blocks of it that other tags still point into (the interchange stream of
    // an old-style JPEG page inside its strip) are kept with the first tag that points into
    // each, so the offsets stay valid.
    bool DeleteTag(int Page, int TagIndex);
    // Renames a tag, replacing a tag of the new code as SetValue does. Refused for
    // data-block, directory and old-style JPEG offset tags and to their codes.
    bool ChangeTagCode(int Page, int TagIndex, uint16_t NewCode);

    // Inserts an empty page before PageIndex (appends when out of range); its index.
    int InsertPage(int PageIndex = -1);
    bool DeletePage(int Page);
    bool ExchangePage(int PageA, int PageB);
    // Moves page From so that it has index To.
    bool MovePage(int From, int To);

    // Writes the stored values of a tag (or the blocks of a data-block tag one after the
    // other) to a file.
    bool SaveTagToFile(int Page, int TagIndex, const std::filesystem::path& FileName) const;

    void FreeData();
    bool GetLittleEndian() const { return !fBigEndian; }
    // Turns every value around into the other byte order, so that tags can be copied into
    // an editor of that order. Refused (nothing changed) for a value of unknown type and
    // for image data of more than 8 bits per sample, which would need decoding.
    bool SetLittleEndian(bool LittleEndian);
    uint16_t GetVersion() const { return fVersion; }
    bool IsBigTIFF() const { return fBigTIFF; }
    const std::string& LastError() const { return fLastError; }

  private:
    const TIETIFFTag* Tag(int Page, int TagIndex) const;
    bool ValidPage(int Page) const { return Page >= 0 && Page < int(fPages.size()); }
    void Replace(int Page, TIETIFFTag&& NewTag);
    bool IsLayoutTag(uint16_t Code) const;
    bool InsertPages(TIETIFFHandler& Other, int PageIndex);

    bool fBigEndian = false;
    bool fBigTIFF = false;
    uint16_t fVersion = tiff::kClassicVersion;
    std::vector<TIETIFFDirectory> fPages;
    // Set by the failing call, writes included.
    mutable std::string fLastError;
};

}  // namespace tessaly
