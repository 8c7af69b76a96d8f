// The text forms of the TIOParams fields and the field table that names them. Each format's
// fields are one block of the table, one entry per line.

#include "io/params.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <type_traits>

#include "io/codec_table.h"
#include "io/params_exif_fields.h"

namespace tessaly {

// ---- Text forms of the field types

namespace {

// The primary template has no body, so printing, parsing or listing the names of an enumeration
// with no line below fails to compile. Each name's position is the value it maps to, so a line's
// names must follow the enumeration's values in order.
template <typename E>
struct EnumNames;
// The value names of each enumeration, indexed by value; one enumeration per line.
// clang-format off
#define IE_ENUM_NAMES(Type, ...)                                   \
    template <>                                                    \
    struct EnumNames<Type> {                                       \
        static constexpr std::string_view Names[] = {__VA_ARGS__}; \
    };
IE_ENUM_NAMES(TIOJPEGColorspace, "ioJPEG_RGB", "ioJPEG_GRAYLEV", "ioJPEG_YCbCr", "ioJPEG_CMYK", "ioJPEG_YCbCrK")
IE_ENUM_NAMES(TIOJPEGDctMethod, "ioJPEG_ISLOW", "ioJPEG_IFAST", "ioJPEG_FLOAT")
IE_ENUM_NAMES(TIOJPEGCromaSubsampling, "ioJPEG_MEDIUM", "ioJPEG_HIGH", "ioJPEG_NONE")
IE_ENUM_NAMES(TIOJPEGScale, "ioJPEG_AUTOCALC", "ioJPEG_FULLSIZE", "ioJPEG_HALF", "ioJPEG_QUARTER", "ioJPEG_EIGHTH")
IE_ENUM_NAMES(TIOPNGFilter, "ioPNG_FILTER_NONE", "ioPNG_FILTER_SUB", "ioPNG_FILTER_PAETH", "ioPNG_FILTER_UP", "ioPNG_FILTER_AVG", "ioPNG_FILTER_ALL")
IE_ENUM_NAMES(TIOBMPVersion, "ioBMP_BM", "ioBMP_BM3", "ioBMP_BMOS2V1", "ioBMP_BMOS2V2", "ioBMP_V4", "ioBMP_V5")
IE_ENUM_NAMES(TIOBMPCompression, "ioBMP_UNCOMPRESSED", "ioBMP_RLE")
IE_ENUM_NAMES(TIEGIFAction, "ioGIF_None", "ioGIF_DontRemove", "ioGIF_DrawBackground", "ioGIF_RestorePrev")
IE_ENUM_NAMES(TIOPCXCompression, "ioPCX_UNCOMPRESSED", "ioPCX_RLE")
IE_ENUM_NAMES(TIOTIFFCompression, "ioTIFF_UNCOMPRESSED", "ioTIFF_CCITT1D", "ioTIFF_G3FAX1D", "ioTIFF_G3FAX2D", "ioTIFF_G4FAX", "ioTIFF_LZW", "ioTIFF_OLDJPEG", "ioTIFF_JPEG", "ioTIFF_PACKBITS", "ioTIFF_ZIP", "ioTIFF_DEFLATE", "ioTIFF_UNKNOWN")
IE_ENUM_NAMES(TIOTIFFPhotometInterpret, "ioTIFF_WHITEISZERO", "ioTIFF_BLACKISZERO", "ioTIFF_RGB", "ioTIFF_RGBPALETTE", "ioTIFF_TRANSPMASK", "ioTIFF_CMYK", "ioTIFF_YCBCR", "ioTIFF_CIELAB")
IE_ENUM_NAMES(TIOByteOrder, "ioBigEndian", "ioLittleEndian")
IE_ENUM_NAMES(TIOJ2000ColorSpace, "ioJ2000_GRAYLEV", "ioJ2000_RGB", "ioJ2000_YCbCr")
IE_ENUM_NAMES(TIOJ2000ScalableBy, "ioJ2000_Rate", "ioJ2000_Resolution")
IE_ENUM_NAMES(TIOPSCompression, "ioPS_RLE", "ioPS_G4FAX", "ioPS_G3FAX2D", "ioPS_JPEG")
IE_ENUM_NAMES(TIOPDFCompression, "ioPDF_UNCOMPRESSED", "ioPDF_RLE", "ioPDF_G4FAX", "ioPDF_G3FAX2D", "ioPDF_JPEG", "ioPDF_LZW")
IE_ENUM_NAMES(TIOPDFPaperSize, "iepA0", "iepA1", "iepA2", "iepA3", "iepA4", "iepA5", "iepA6", "iepB5", "iepLetter", "iepLegal", "iepLedger", "iepTabloid", "iepAuto", "iepUnknown")
IE_ENUM_NAMES(TIERAWInterpolation, "ieRAWInterpolationLinear")
IE_ENUM_NAMES(TIEDicomRange, "iedrAdjust")
// clang-format on
#undef IE_ENUM_NAMES

template <typename T>
constexpr bool IsEnum = std::is_enum_v<T>;

// Printing.
std::string ToText(int V) { return std::to_string(V); }
// std::to_chars with no format or precision writes the shortest text that reads back as the same
// double, so ParseDouble recovers the value exactly; 0.5 prints as "0.5" and 1.0 as "1".
std::string ToText(double V) {
    char Buf[64];
    auto R = std::to_chars(Buf, Buf + sizeof Buf, V);
    return std::string(Buf, R.ptr);
}
std::string ToText(bool V) { return V ? "true" : "false"; }
std::string ToText(const std::string& V) { return V; }
std::string ToText(TRGB V) {
    return std::to_string(V.r) + "," + std::to_string(V.g) + "," + std::to_string(V.b);
}
// Printed in local time; the FromText for std::time_t reads the same layout back through mktime,
// which is also local, so the text round-trips in one time zone. An empty text comes back if
// localtime_r fails.
std::string ToText(std::time_t V) {
    std::tm T{};
    if (!localtime_r(&V, &T)) return "";
    char Buf[32];
    std::strftime(Buf, sizeof Buf, "%Y-%m-%d %H:%M:%S", &T);
    return Buf;
}
// Items are joined with ';' and nothing is escaped, so an item that contains ';' reads back as
// several items. An empty list and a list of one empty item both print as "", which reads back as
// an empty list.
std::string ToText(const std::vector<std::string>& V) {
    std::string S;
    for (size_t i = 0; i < V.size(); ++i) {
        if (i) S.push_back(';');
        S.append(V[i]);
    }
    return S;
}
std::string ToText(TIOICOSize V) { return std::to_string(V.ww) + "x" + std::to_string(V.hh); }
// Each element is printed with its own ToText and joined with ';'; an ICO size array prints as
// "16x16;32x32;...".
template <typename T, size_t N>
std::string ToText(const std::array<T, N>& V) {
    std::string S;
    for (size_t i = 0; i < N; ++i) {
        if (i) S.push_back(';');
        S.append(ToText(V[i]));
    }
    return S;
}
// A value with a name prints as that name. A value outside the table prints as its number: for
// example, TIOBMPCompression(5) prints "5".
template <typename E>
requires IsEnum<E> std::string ToText(E V) {
    const auto& N = EnumNames<E>::Names;
    const int I = int(V);
    return I >= 0 && size_t(I) < std::size(N) ? std::string(N[size_t(I)]) : std::to_string(I);
}
// Holders: a summary.
std::string ToText(const std::vector<uint8_t>& V) { return std::to_string(V.size()) + " bytes"; }
std::string ToText(const std::vector<TRGB>& V) { return std::to_string(V.size()) + " colours"; }
std::string ToText(const TIEMarkerList& V) { return std::to_string(V.Count()) + " markers"; }
std::string ToText(const TIEIPTCInfoList& V) { return std::to_string(V.Items.size()) + " records"; }
std::string ToText(const TIEImagingAnnot& V) { return std::to_string(V.Raw.size()) + " bytes"; }
std::string ToText(const TIEPictureAnnot& V) { return std::to_string(V.Raw.size()) + " bytes"; }
std::string ToText(const TIEICC& V) {
    return V.IsEmpty() ? "none" : std::to_string(V.Raw().size()) + " bytes";
}
// An empty holder and an empty bitmap both print "none"; otherwise the text is the bitmap's size,
// as in "640x480".
std::string ToText(const TIEBitmapHolder& V) {
    if (!V || V->IsEmpty()) return "none";
    return std::to_string(V->Width()) + "x" + std::to_string(V->Height());
}
// For function pointers, only null or non-null is shown: null prints "built-in" and any set
// pointer prints "custom".
template <typename F>
requires std::is_pointer_v<F> std::string ToText(F V) { return V ? "custom" : "built-in"; }

// Parsing. Every parser takes the whole text or fails; it never changes the target on error.
bool Fail(std::string& Error, std::string_view Value, std::string_view Expected) {
    // This always returns false, so parsers can end with "return Fail(...)" or "Parse(...) ||
    // Fail(...)".
    Error = "invalid value \"" + std::string(Value) + "\": expected " + std::string(Expected);
    return false;
}
// std::from_chars rejects a leading '+', so one is stripped first. The whole text must be read:
// "+12" gives 12, while "12a", "" and "+" fail. A value that overflows int sets an error code and
// fails, and Out is written only on success.
bool ParseInt(std::string_view S, int& Out) {
    if (!S.empty() && S.front() == '+') S.remove_prefix(1);
    int V = 0;
    auto R = std::from_chars(S.data(), S.data() + S.size(), V);
    if (S.empty() || R.ec != std::errc() || R.ptr != S.data() + S.size()) return false;
    Out = V;
    return true;
}
// The checks match ParseInt. std::from_chars also accepts "inf" and "nan", so std::isfinite
// rejects those values.
bool ParseDouble(std::string_view S, double& Out) {
    if (!S.empty() && S.front() == '+') S.remove_prefix(1);
    double V = 0;
    auto R = std::from_chars(S.data(), S.data() + S.size(), V);
    if (S.empty() || R.ec != std::errc() || R.ptr != S.data() + S.size() || !std::isfinite(V))
        return false;
    Out = V;
    return true;
}
// An empty text gives no parts, but every separator starts a new part. "a,b" gives "a" and "b",
// "a," gives "a" and "", and ";;" gives three empty parts.
std::vector<std::string_view> Split(std::string_view S, char Sep) {
    std::vector<std::string_view> Parts;
    if (S.empty()) return Parts;
    size_t Start = 0;
    for (;;) {
        const size_t P = S.find(Sep, Start);
        // When no separator is left, npos as the length takes the rest of the text.
        Parts.push_back(S.substr(Start, P == std::string_view::npos ? P : P - Start));
        if (P == std::string_view::npos) break;
        Start = P + 1;
    }
    return Parts;
}

bool FromText(std::string_view S, int& Out, std::string& E) {
    return ParseInt(S, Out) || Fail(E, S, "an integer");
}
bool FromText(std::string_view S, double& Out, std::string& E) {
    return ParseDouble(S, Out) || Fail(E, S, "a number");
}
// Only these exact spellings are accepted; "TRUE" and "Yes" fail.
bool FromText(std::string_view S, bool& Out, std::string& E) {
    if (S == "true" || S == "1" || S == "yes" || S == "True") return Out = true, true;
    if (S == "false" || S == "0" || S == "no" || S == "False") return Out = false, true;
    return Fail(E, S, "true or false");
}
// Any text is a valid string, so this never fails and leaves the error untouched.
bool FromText(std::string_view S, std::string& Out, std::string&) {
    Out.assign(S);
    return true;
}
// Accepts "#rrggbb" in hex or "r,g,b" in decimal. Both fill TRGB's members from the third
// component to the first: "#102030" and "16,32,48" each give the members 48, 32, 16 in declaration
// order.
bool FromText(std::string_view S, TRGB& Out, std::string& E) {
    int C[3];
    if (S.size() == 7 && S[0] == '#') {
        unsigned V = 0;
        // std::from_chars in base 16 takes no "0x" and no sign, and it must read all six digits,
        // so "#12345g" fails.
        auto R = std::from_chars(S.data() + 1, S.data() + 7, V, 16);
        if (R.ec == std::errc() && R.ptr == S.data() + 7) {
            Out = TRGB{uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16)};
            return true;
        }
        return Fail(E, S, "r,g,b or #rrggbb");
    }
    const auto P = Split(S, ',');
    if (P.size() != 3) return Fail(E, S, "r,g,b or #rrggbb");
    // ParseInt skips no spaces, so "1, 2, 3" fails; each component must be from 0 to 255.
    for (int i = 0; i < 3; ++i)
        if (!ParseInt(P[size_t(i)], C[i]) || C[i] < 0 || C[i] > 255)
            return Fail(E, S, "r,g,b with each from 0 to 255");
    Out = TRGB{uint8_t(C[2]), uint8_t(C[1]), uint8_t(C[0])};
    return true;
}
bool FromText(std::string_view S, std::time_t& Out, std::string& E) {
    std::tm T{};
    // strptime needs a NUL-terminated string, and a string_view does not have to end in one.
    const std::string Str(S);
    const char* End = strptime(Str.c_str(), "%Y-%m-%d %H:%M:%S", &T);
    // A null result means the layout did not match, and a non-NUL end means text was left after
    // the seconds.
    if (!End || *End) return Fail(E, S, "YYYY-MM-DD HH:MM:SS");
    // A value of -1 lets mktime decide whether daylight saving applies on that date, instead of
    // assuming either way.
    T.tm_isdst = -1;
    const std::time_t V = std::mktime(&T);
    if (V == std::time_t(-1)) return Fail(E, S, "YYYY-MM-DD HH:MM:SS");
    Out = V;
    return true;
}
// This never fails. "a;b;" gives "a", "b" and "", while an empty text gives an empty list.
bool FromText(std::string_view S, std::vector<std::string>& Out, std::string&) {
    Out.clear();
    for (auto P : Split(S, ';')) Out.emplace_back(P);
    return true;
}
// The separator is a lowercase 'x' only, so "32X32" fails. Negative sizes are rejected, and
// "+32x32" is accepted because ParseInt takes a '+'.
bool FromText(std::string_view S, TIOICOSize& Out, std::string& E) {
    const auto P = Split(S, 'x');
    TIOICOSize V;
    if (P.size() != 2 || !ParseInt(P[0], V.ww) || !ParseInt(P[1], V.hh) || V.ww < 0 || V.hh < 0)
        return Fail(E, S, "WIDTHxHEIGHT");
    Out = V;
    return true;
}
// Fewer values than N are allowed, and the rest are value-initialised: for std::array<int, 4>,
// "1;2" gives {1, 2, 0, 0}, and "" gives all zeros. An element failure leaves its own message in E
// and leaves Out unchanged, because the work is done on a copy.
template <typename T, size_t N>
bool FromText(std::string_view S, std::array<T, N>& Out, std::string& E) {
    const auto P = Split(S, ';');
    if (P.size() > N)
        return Fail(E, S, "at most " + std::to_string(N) + " values separated by \";\"");
    std::array<T, N> V{};
    for (size_t i = 0; i < P.size(); ++i)
        if (!FromText(P[i], V[i], E)) return false;
    Out = V;
    return true;
}
// A name is tried first, then a number with a name. For TIOBMPCompression, "ioBMP_RLE" and "1"
// give the same value, while "2" fails with the list of names.
template <typename En>
requires IsEnum<En>
bool FromText(std::string_view S, En& Out, std::string& E) {
    const auto& N = EnumNames<En>::Names;
    for (size_t i = 0; i < std::size(N); ++i)
        if (N[i] == S) return Out = En(i), true;
    int V;
    if (ParseInt(S, V) && V >= 0 && size_t(V) < std::size(N)) return Out = En(V), true;
    std::string Expected = "one of";
    for (auto Name : N) Expected += " " + std::string(Name);
    return Fail(E, S, Expected);
}

// Maps a member's C++ type to the type reported for its field. Any type not listed, including byte
// and colour vectors, the metadata holders and function pointers, becomes iptHolder, which
// SetterFor turns into a read-only field. An array type used in a field must be added here to
// count as a list.
template <typename T>
constexpr TIOParamType TypeOf() {
    if constexpr (std::is_enum_v<T>)
        return iptEnum;
    else if constexpr (std::is_same_v<T, int>)
        return iptInteger;
    else if constexpr (std::is_same_v<T, double>)
        return iptDouble;
    else if constexpr (std::is_same_v<T, bool>)
        return iptBoolean;
    else if constexpr (std::is_same_v<T, std::string>)
        return iptText;
    else if constexpr (std::is_same_v<T, TRGB>)
        return iptRGB;
    else if constexpr (std::is_same_v<T, std::time_t>)
        return iptDateTime;
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
        return iptList;
    else if constexpr (std::is_same_v<T, std::array<int, 2>> ||
                       std::is_same_v<T, std::array<int, 4>> ||
                       std::is_same_v<T, std::array<int, 16>> ||
                       std::is_same_v<T, std::array<double, 2>> ||
                       std::is_same_v<T, std::array<double, 3>> ||
                       std::is_same_v<T, std::array<double, 6>> ||
                       std::is_same_v<T, std::array<TIOICOSize, 16>>)
        return iptList;
    else
        return iptHolder;
}

// Enumerations expose their name table; every other type has an empty span of names.
template <typename T>
constexpr std::span<const std::string_view> NamesOf() {
    if constexpr (std::is_enum_v<T>)
        return EnumNames<T>::Names;
    else
        return {};
}

// Recovers T from a pointer-to-member type T C::*, so a field's type follows from &TIOParams::Name
// alone.
template <typename T>
struct MemberType;
template <typename C, typename T>
struct MemberType<T C::*> {
    using type = T;
};

// The member pointer is a template argument, so each field gets its own plain function that fits
// the table's getter pointer type, and it prints through the ToText overload for that member's
// type.
template <auto M>
std::string GetM(const TIOParams& P) {
    return ToText(P.*M);
}
template <auto M>
bool SetM(TIOParams& P, std::string_view V, std::string& E) {
    return FromText(V, P.*M, E);
}
// Because of if constexpr, SetM is never instantiated for holder types, which have no FromText;
// taking its address for them would not compile.
template <auto M>
constexpr auto SetterFor() -> bool (*)(TIOParams&, std::string_view, std::string&) {
    if constexpr (TypeOf<typename MemberType<decltype(M)>::type>() == iptHolder)
        return nullptr;
    else
        return &SetM<M>;
}
// Parses into a local variable and writes the member only when the value is inside the bounds. For
// example, JPEG_Quality "0" fails with "an integer from 1 to 100", and the member keeps its old
// value.
template <auto M, int Lo, int Hi>
bool SetRange(TIOParams& P, std::string_view V, std::string& E) {
    int X;
    if (!FromText(V, X, E)) return false;
    if (X < Lo || X > Hi)
        return Fail(E, V, "an integer from " + std::to_string(Lo) + " to " + std::to_string(Hi));
    P.*M = X;
    return true;
}
// The bounds are given in thousandths: floating-point template arguments need a newer
// compiler than some of the toolchains this builds with (the fuzzing build uses clang 14).
template <auto M, int LoMilli, int HiMilli>
bool SetRangeDouble(TIOParams& P, std::string_view V, std::string& E) {
    // For J2000_Rate, (0, 1000) gives the bounds 0.0 and 1.0, which the error text prints as "0"
    // and "1".
    constexpr double Lo = LoMilli / 1000.0, Hi = HiMilli / 1000.0;
    double X;
    if (!FromText(V, X, E)) return false;
    if (X < Lo || X > Hi) return Fail(E, V, "a number from " + ToText(Lo) + " to " + ToText(Hi));
    P.*M = X;
    return true;
}
// Getter is a pointer to a const member function of TIOParams, called on the parameters, and its
// result is printed by type.
template <auto Getter>
std::string GetG(const TIOParams& P) {
    return ToText((P.*Getter)());
}
// The setter runs only after the text has parsed, so its side effects never happen for invalid
// text. T is given explicitly because it is the setter's parameter type.
template <typename T, void (TIOParams::*Setter)(T)>
bool SetS(TIOParams& P, std::string_view V, std::string& E) {
    T X{};
    if (!FromText(V, X, E)) return false;
    (P.*Setter)(X);
    return true;
}

// For example, FieldType<&TIOParams::JPEG_Quality> is the declared type of that member.
template <auto M>
using FieldType = typename MemberType<decltype(M)>::type;

// A field printed and set as its type says (read-only when its type cannot be set from text).
template <auto M>
TIOParamField PlainField(std::string_view Name) {
    // Range bounds are left at their defaults here. The setter is null for holder types, so those
    // fields print but are never set from text.
    return {Name, TypeOf<FieldType<M>>(), NamesOf<FieldType<M>>(), &GetM<M>, SetterFor<M>()};
}
// Printed, never set from text (set by readers only).
template <auto M>
TIOParamField ReadOnlyField(std::string_view Name) {
    // The setter is null whatever the type, so SetFieldText reports the field as not settable from
    // text even when its type could be parsed.
    return {Name, TypeOf<FieldType<M>>(), NamesOf<FieldType<M>>(), &GetM<M>, nullptr};
}
// An integer accepted only from Lo to Hi.
template <auto M, int Lo, int Hi>
TIOParamField RangeField(std::string_view Name) {
    // The bounds are stored in the entry as well as checked by SetRange, so code that holds only
    // the entry, such as IEFamilyFieldSet, can check the same range.
    return {Name, iptInteger, {}, &GetM<M>, &SetRange<M, Lo, Hi>, Lo, Hi};
}
// A number accepted only from LoMilli / 1000 to HiMilli / 1000.
template <auto M, int LoMilli, int HiMilli>
TIOParamField DoubleRangeField(std::string_view Name) {
    // The stored bounds are the same doubles that SetRangeDouble checks against.
    return {Name,
            iptDouble,
            {},
            &GetM<M>,
            &SetRangeDouble<M, LoMilli, HiMilli>,
            LoMilli / 1000.0,
            HiMilli / 1000.0};
}
// A private field behind a getter and a setter with side effects.
template <typename T, auto Getter, void (TIOParams::*Setter)(T)>
TIOParamField SetterField(std::string_view Name) {
    // T names the setter's parameter type, and the getter's result is printed with ToText.
    return {Name, TypeOf<T>(), NamesOf<T>(), &GetG<Getter>, &SetS<T, Setter>};
}

// #Name makes the table's name exactly the member's name, so renaming a member renames its text
// field.
#define IE_F(Name) PlainField<&TIOParams::Name>(#Name)
#define IE_RO(Name) ReadOnlyField<&TIOParams::Name>(#Name)
#define IE_R(Name, Lo, Hi) RangeField<&TIOParams::Name, Lo, Hi>(#Name)
// The bounds are in thousandths, as for DoubleRangeField.
#define IE_RD(Name, LoMilli, HiMilli) DoubleRangeField<&TIOParams::Name, LoMilli, HiMilli>(#Name)
// TIOParams needs a getter named Name and a setter named Set##Name: IE_S(DpiX, int) uses DpiX()
// and SetDpiX(int).
#define IE_S(Name, T) SetterField<T, &TIOParams::Name, &TIOParams::Set##Name>(#Name)

// Holder fields whose members hold functions or holders that cannot be set from text
// are made read-only by IE_F automatically.
#define IE_EXIF_ENTRY(F) IE_F(F),

// clang-format off
const TIOParamField kFields[] = {
    // General.
    IE_F(FileName),
    IE_F(FileType),
    IE_F(Width),
    IE_F(Height),
    IE_F(OriginalWidth),
    IE_F(OriginalHeight),
    IE_R(BitsPerSample, 1, 32),
    IE_R(SamplesPerPixel, 1, 4),
    IE_S(DpiX, int),
    IE_S(DpiY, int),
    IE_S(ImageIndex, int),
    IE_F(ImageCount),
    IE_F(GetThumbnail),
    IE_F(GetMetaData),
    IE_F(IsResource),
    IE_S(EnableAdjustOrientation, bool),
    IE_F(NativePixelFormat),
    IE_F(MaxImageBytes),
    IE_F(ColorMap),
    IE_RO(ColorMapCount),
    IE_F(InputICC),
    IE_F(OutputICC),
    IE_F(DefaultICC),
    // JPEG.
    IE_F(JPEG_ColorSpace),
    IE_R(JPEG_Quality, 1, 100),
    IE_F(JPEG_DCTMethod),
    IE_F(JPEG_CromaSubsampling),
    IE_F(JPEG_OptimalHuffman),
    IE_R(JPEG_Smooth, 0, 100),
    IE_F(JPEG_Progressive),
    IE_F(JPEG_Scale),
    IE_RO(JPEG_Scale_Used),
    IE_F(JPEG_MarkerList),
    IE_RO(JPEG_WarningTot),
    IE_RO(JPEG_WarningCode),
    IE_F(JPEG_EnableAdjustOrientation),
    IE_F(JPEG_GetExifThumbnail),
    // PNG.
    IE_F(PNG_Interlaced),
    IE_F(PNG_Background),
    IE_F(PNG_Filter),
    IE_R(PNG_Compression, 0, 9),
    IE_F(PNG_TextKeys),
    IE_F(PNG_TextValues),
    // BMP.
    IE_F(BMP_Version),
    IE_F(BMP_Compression),
    IE_F(BMP_HandleTransparency),
    // GIF.
    IE_F(GIF_Version),
    IE_F(GIF_ImageIndex),
    IE_F(GIF_XPos),
    IE_F(GIF_YPos),
    IE_F(GIF_DelayTime),
    IE_F(GIF_FlagTranspColor),
    IE_F(GIF_Interlaced),
    IE_F(GIF_TranspColor),
    IE_F(GIF_Background),
    IE_F(GIF_WinWidth),
    IE_F(GIF_WinHeight),
    IE_F(GIF_Ratio),
    IE_F(GIF_ImageCount),
    IE_F(GIF_LoopCount),
    IE_F(GIF_Comments),
    IE_F(GIF_Action),
    IE_F(GIF_RAWLoad),
    IE_F(GIF_LZWDecompFunc),
    IE_F(GIF_LZWCompFunc),
    // PCX and DCX.
    IE_F(PCX_Version),
    IE_F(PCX_Compression),
    IE_F(DCX_ImageIndex),
    // TGA.
    IE_F(TGA_XPos),
    IE_F(TGA_YPos),
    IE_F(TGA_Compressed),
    IE_F(TGA_Descriptor),
    IE_F(TGA_Author),
    IE_F(TGA_ImageName),
    IE_F(TGA_Date),
    IE_F(TGA_Background),
    IE_F(TGA_AspectRatio),
    IE_F(TGA_Gamma),
    IE_F(TGA_GrayLevel),
    // TIFF.
    IE_F(TIFF_Compression),
    IE_F(TIFF_PhotometInterpret),
    IE_F(TIFF_PlanarConf),
    IE_F(TIFF_ImageIndex),
    IE_F(TIFF_SubIndex),
    IE_F(TIFF_GetTile),
    IE_F(TIFF_PageNumber),
    IE_F(TIFF_PageCount),
    IE_F(TIFF_NewSubfileType),
    IE_F(TIFF_XPos),
    IE_F(TIFF_YPos),
    IE_F(TIFF_StripCount),
    IE_F(TIFF_ImageCount),
    IE_F(TIFF_DocumentName),
    IE_F(TIFF_ImageDescription),
    IE_F(TIFF_PageName),
    IE_S(TIFF_Orientation, int),
    IE_F(TIFF_EnableAdjustOrientation),
    IE_R(TIFF_JPEGQuality, 1, 100),
    IE_F(TIFF_JPEGColorSpace),
    IE_R(TIFF_ZIPCompression, 0, 2),  // 0 fastest, 1 default, 2 best
    IE_F(TIFF_FillOrder),
    IE_F(TIFF_ByteOrder),
    IE_F(TIFF_BigTIFF),
    IE_F(TIFF_PhotoshopImageResources),
    IE_F(TIFF_PhotoshopImageSourceData),
    IE_F(TIFF_LZWDecompFunc),
    IE_F(TIFF_LZWCompFunc),
    // JPEG 2000.
    IE_F(J2000_ColorSpace),
    IE_RD(J2000_Rate, 0, 1000),
    IE_F(J2000_ScalableBy),
    IE_F(J2000_SubSamplingH),
    IE_F(J2000_SubSamplingV),
    IE_F(J2000_Reduce),
    IE_F(J2000_Quality),
    // ICO and CUR.
    IE_F(ICO_ImageIndex),
    IE_F(ICO_Background),
    IE_F(CUR_Background),
    IE_F(ICO_Sizes),
    IE_F(ICO_BitCount),
    IE_F(CUR_ImageIndex),
    IE_F(CUR_XHotSpot),
    IE_F(CUR_YHotSpot),
    // PostScript and PDF.
    IE_F(PS_PaperWidth),
    IE_F(PS_PaperHeight),
    IE_F(PS_Compression),
    IE_F(PS_Title),
    IE_S(PS_PaperSize, TIOPDFPaperSize),
    IE_F(PDF_PaperWidth),
    IE_F(PDF_PaperHeight),
    IE_F(PDF_PageMargin),
    IE_F(PDF_Compression),
    IE_F(PDF_Title),
    IE_F(PDF_Author),
    IE_F(PDF_Subject),
    IE_F(PDF_Keywords),
    IE_F(PDF_Creator),
    IE_F(PDF_Producer),
    IE_S(PDF_PaperSize, TIOPDFPaperSize),
    // SVG, PSD, HD Photo, portable pixmaps, camera raw, DICOM.
    IE_F(SVG_ImageCompression),
    IE_F(PSD_LoadLayers),
    IE_F(PSD_ReplaceLayers),
    IE_F(PSD_HasMergedImage),
    IE_F(PSD_HasPremultipliedAlpha),
    IE_F(PSD_LargeDocumentFormat),
    IE_F(PSD_SelectLayer),
    IE_F(HDP_ImageQuality),
    IE_F(HDP_Lossless),
    IE_F(PXM_Comments),
    IE_F(RAW_AutoAdjustColors),
    IE_F(RAW_HalfSize),
    IE_F(RAW_GetEmbeddedJpeg),
    IE_F(RAW_Interpolation),
    IE_F(RAW_QuickInterpolate),
    IE_F(RAW_UseAutoWB),
    IE_F(RAW_UseCameraWB),
    IE_F(DICOM_Range),
    IE_R(WEBP_Quality, 0, 100),
    IE_F(WEBP_Lossless),
    // Metadata.
    IE_F(IPTC_Info),
    IE_F(XMP_Info),
    IE_F(ImagingAnnot),
    IE_F(PictureAnnot),
    // EXIF.
    IE_S(EXIF_Orientation, int),
    IE_S(EXIF_XResolution, double),
    IE_S(EXIF_YResolution, double),
    IE_F(EXIF_Bitmap),
    IE_F(EXIF_MakerNote),
    IE_EXIF_PLAIN_FIELDS(IE_EXIF_ENTRY)
};
// clang-format on

}  // namespace

// The built-in fields followed by those of the installed codec table's formats; made again
// when another table is installed (earlier lists are kept, so spans handed out stay valid).
std::span<const TIOParamField> IOParamsFields() {
    // Builds one list per codec-table generation, once each. The lists are never erased or changed
    // after they are built, and std::map nodes do not move, so a span returned for an older
    // generation still points at live data. The mutex covers both the lookup and the build.
    static std::mutex Mutex;
    static std::map<uint64_t, std::vector<TIOParamField>> Lists;
    const uint64_t Generation = IECodecTableGeneration();
    std::lock_guard Lock(Mutex);
    // Fresh is true only for the first call that sees this generation; later callers get the list
    // already built.
    auto [It, Fresh] = Lists.try_emplace(Generation);
    if (Fresh) {
        std::vector<TIOParamField>& All = It->second;
        All.assign(std::begin(kFields), std::end(kFields));
        // A codec field is added only if no field with its name is already present, so the
        // built-in fields win and, among codecs, the first one in table order that names a field
        // wins.
        for (const TIEFormatDescriptor& Format : IECodecTable())
            for (const TIOParamField& F : Format.Fields)
                if (std::none_of(All.begin(), All.end(),
                                 [&](const TIOParamField& G) { return G.Name == F.Name; }))
                    All.push_back(F);
    }
    return It->second;
}

// An unknown file type gives an empty prefix.
std::string_view IOParamsPrefixOfFileType(int FileType) {
    const TIEFormatDescriptor* Format = IEFindCodec(FileType);
    return Format ? Format->OptionPrefix : std::string_view();
}

// A linear search by exact name in the current generation's list. The pointer returned stays valid
// after another table is installed, because older lists are kept.
const TIOParamField* IOParamsFindField(std::string_view Name) {
    for (const TIOParamField& F : IOParamsFields())
        if (F.Name == Name) return &F;
    return nullptr;
}

// Text already stored under this name in FormatOptions comes first. After that comes the field's
// Default, and an empty string if no field has this name.
std::string IEFamilyFieldText(const TIOParams& Params, std::string_view Name) {
    if (auto It = Params.FormatOptions.find(Name); It != Params.FormatOptions.end())
        return It->second;
    const TIOParamField* F = IOParamsFindField(Name);
    return F ? std::string(F->Default) : std::string();
}

// Checks the value against the field's type and range, then stores a normalised text in
// FormatOptions; no TIOParams member is written, even for a built-in field. Integers, numbers and
// booleans are printed again, so "+5" is stored as "5" and "yes" as "true", and an enumeration
// number is stored as its name.
bool IEFamilyFieldSet(TIOParams& Params, std::string_view Name, std::string_view Value,
                      std::string& Error) {
    const TIOParamField* F = IOParamsFindField(Name);
    if (!F) return Fail(Error, Value, "a field of this build");
    std::string Text;
    switch (F->Type) {
        case iptInteger: {
            int X;
            if (!FromText(Value, X, Error)) return false;
            // The bounds are doubles, so the integer is compared against them directly; they are
            // cast to int only for the message.
            if (F->HasRange() && (X < F->Minimum || X > F->Maximum))
                return Fail(Error, Value,
                            "an integer from " + ToText(int(F->Minimum)) + " to " +
                                ToText(int(F->Maximum)));
            Text = ToText(X);
            break;
        }
        case iptDouble: {
            double X;
            if (!FromText(Value, X, Error)) return false;
            if (F->HasRange() && (X < F->Minimum || X > F->Maximum))
                return Fail(Error, Value,
                            "a number from " + ToText(F->Minimum) + " to " + ToText(F->Maximum));
            Text = ToText(X);
            break;
        }
        case iptBoolean: {
            bool X;
            if (!FromText(Value, X, Error)) return false;
            Text = ToText(X);
            break;
        }
        // A name match is tried first, skipping empty names, which mark values with no name.
        // Otherwise an integer is accepted only if it indexes a non-empty name. With the names
        // {"a", "", "c"}, "2" stores "c", while "1" and "3" fail.
        case iptEnum: {
            int Index = -1;
            for (size_t i = 0; i < F->EnumNames.size(); ++i)
                if (!F->EnumNames[i].empty() && F->EnumNames[i] == Value) Index = int(i);
            // ParseInt does not write Index when it fails, so a non-number leaves Index at -1; a
            // number out of range or on an empty name is reset to -1.
            if (Index < 0 && FromText(Value, Index, Error) &&
                (Index < 0 || size_t(Index) >= F->EnumNames.size() ||
                 F->EnumNames[size_t(Index)].empty()))
                Index = -1;
            if (Index < 0) {
                std::string Names;
                for (std::string_view N : F->EnumNames)
                    if (!N.empty()) Names.append(Names.empty() ? "" : ", ").append(N);
                return Fail(Error, Value, "one of " + Names);
            }
            // FromText may have left a message in Error while the name match failed over to the
            // number, so it is emptied and the call succeeds with no error text.
            Error.clear();
            Text = F->EnumNames[size_t(Index)];
            break;
        }
        default:
            // Text, lists, colours and other types are stored as given, with no check.
            Text = Value;
            break;
    }
    // A later set of the same name replaces the earlier text.
    Params.FormatOptions.insert_or_assign(std::string(Name), std::move(Text));
    return true;
}

std::string TIOParams::FormatOptionText(std::string_view Name) const {
    return IEFamilyFieldText(*this, Name);
}

// For enumerations, the stored name is mapped back to its index, and 0 is returned when the text
// matches no name, including an unset field with an empty default. Other fields are parsed as
// integers, with 0 on any failure.
int TIOParams::FormatOptionInt(std::string_view Name) const {
    const std::string Text = FormatOptionText(Name);
    if (const TIOParamField* F = IOParamsFindField(Name); F && F->Type == iptEnum) {
        for (size_t i = 0; i < F->EnumNames.size(); ++i)
            if (F->EnumNames[i] == Text) return int(i);
        return 0;
    }
    int X = 0;
    std::string Error;
    return FromText(Text, X, Error) ? X : 0;
}

// Returns 0 when the text is missing or is not a finite number.
double TIOParams::FormatOptionDouble(std::string_view Name) const {
    double X = 0;
    std::string Error;
    return FromText(FormatOptionText(Name), X, Error) ? X : 0;
}

// Returns true only for text that parses as true; missing or invalid text gives false.
bool TIOParams::FormatOptionBool(std::string_view Name) const {
    bool X = false;
    std::string Error;
    return FromText(FormatOptionText(Name), X, Error) && X;
}

// The text before the first underscore: "JPEG_Quality" gives "JPEG", and "FileName", which has
// none, gives an empty view.
std::string_view TIOParamField::Prefix() const {
    const size_t P = Name.find('_');
    return P == std::string_view::npos ? std::string_view() : Name.substr(0, P);
}

// One default-constructed TIOParams is made on the first call and used for every later call, so a
// default taken at construction keeps the value from that first call.
std::string TIOParamField::DefaultText() const {
    // TGA_Date's default is the time of the reset; every other default is fixed.
    static const TIOParams Fresh;
    return Get(Fresh);
}

// Returns false only for an unknown name, and Value is then left unchanged. Read-only fields can
// be printed too.
bool TIOParams::GetFieldText(std::string_view Name, std::string& Value) const {
    const TIOParamField* F = IOParamsFindField(Name);
    if (!F) return false;
    Value = F->Get(*this);
    return true;
}

// Unlike IEFamilyFieldSet, this writes through the field's own setter into TIOParams and stores
// nothing in FormatOptions. It fails for an unknown name, for a field with no setter and for
// rejected text.
bool TIOParams::SetFieldText(std::string_view Name, std::string_view Value, std::string& Error) {
    const TIOParamField* F = IOParamsFindField(Name);
    if (!F) {
        Error = "unknown field \"" + std::string(Name) + "\"";
        return false;
    }
    if (!F->Set) {
        Error = "field \"" + std::string(Name) + "\" cannot be set from text";
        return false;
    }
    std::string E;
    // A parser message is prefixed with the field name, as in: JPEG_Quality: invalid value "0":
    // expected an integer from 1 to 100. Error is written only on failure.
    if (!F->Set(*this, Value, E)) {
        Error = std::string(Name) + ": " + E;
        return false;
    }
    return true;
}

}  // namespace tessaly
