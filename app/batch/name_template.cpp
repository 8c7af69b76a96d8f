#include "app/batch/name_template.h"

#include <cstdio>
#include <functional>

namespace tessaly {

namespace {

// One "{...}" of a template: its field name and, for {n}, the zero-padded width.
struct TField {
    std::string Name;
    int Width = 0;
};

// Parses the field that starts at Template[Pos] ("{"); sets End after its "}". Nothing with
// Error set when it is not a known field.
std::optional<TField> ParseField(const std::string& Template, size_t Pos, size_t& End,
                                 std::string& Error) {
    const size_t close = Template.find('}', Pos);
    if (close == std::string::npos) {
        Error = "unclosed field in name template: " + Template.substr(Pos);
        return std::nullopt;
    }
    End = close + 1;
    const std::string inside = Template.substr(Pos + 1, close - Pos - 1);
    for (const char* known : {"name", "ext", "w", "h", "n", "date", "parent"})
        if (inside == known) return TField{inside, 0};
    // {n:0W}: the number zero-padded to W digits (1 to 9).
    if (inside.size() == 4 && inside.compare(0, 3, "n:0") == 0 && inside[3] >= '1' &&
        inside[3] <= '9')
        return TField{"n", inside[3] - '0'};
    Error = "unknown field in name template: {";
    Error.append(inside).append("}");
    return std::nullopt;
}

// Walks a template: Literal gets the text between fields, Field each field. False with
// Error set at the first bad field.
bool WalkTemplate(const std::string& Template, const std::function<void(const std::string&)>& Literal,
                  const std::function<void(const TField&)>& Field, std::string& Error) {
    size_t pos = 0;
    while (pos < Template.size()) {
        const size_t open = Template.find_first_of("{}", pos);
        if (open == std::string::npos) {
            Literal(Template.substr(pos));
            break;
        }
        if (Template[open] == '}') {
            Error = "unmatched \"}\" in name template: " + Template;
            return false;
        }
        Literal(Template.substr(pos, open - pos));
        size_t end = 0;
        std::optional<TField> field = ParseField(Template, open, end, Error);
        if (!field) return false;
        Field(*field);
        pos = end;
    }
    return true;
}

// Characters that Windows, macOS or Linux do not allow in a file name, and control
// characters, become "_", so that outputs can be copied anywhere.
std::string SafeText(const std::string& Text) {
    std::string out = Text;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
            c == '"' || c == '<' || c == '>' || c == '|')
            c = '_';
    }
    return out;
}

}  // namespace

std::optional<std::string> CheckNameTemplate(const std::string& Template) {
    if (Template.empty()) return "the name template is empty";
    if (Template.find('/') != std::string::npos)
        return "the name template would leave the output folder: " + Template;
    if (Template == "." || Template == "..")
        return "the name template would leave the output folder: " + Template;
    std::string error;
    if (!WalkTemplate(
            Template, [](const std::string&) {}, [](const TField&) {}, error))
        return error;
    return std::nullopt;
}

std::string ExpandNameTemplate(const std::string& Template, const TNameFields& Fields,
                               const std::string& Suffix) {
    std::string name;
    bool hasExt = false;
    size_t extAt = 0;  // where the first {ext} went
    std::string error;
    WalkTemplate(
        Template, [&](const std::string& Text) { name += SafeText(Text); },
        [&](const TField& F) {
            if (F.Name == "name") {
                name += SafeText(Fields.Name);
            } else if (F.Name == "ext") {
                if (!hasExt) extAt = name.size();
                hasExt = true;
                name += SafeText(Fields.Ext);
            } else if (F.Name == "parent") {
                name += SafeText(Fields.Parent);
            } else if (F.Name == "n") {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%0*d", F.Width, Fields.Number);
                name += buf;
            } else if (F.Name == "w" || F.Name == "h") {
                const std::optional<int>& v = F.Name == "w" ? Fields.Width : Fields.Height;
                if (v)
                    name += std::to_string(*v);
                else
                    name.append("{").append(F.Name).append("}");
            } else if (F.Name == "date") {
                name += Fields.Date ? SafeText(*Fields.Date) : "{date}";
            }
        },
        error);
    if (hasExt) {
        // The suffix goes before the extension and its dot, wherever the template puts it.
        name.insert(extAt > 0 && name[extAt - 1] == '.' ? extAt - 1 : extAt, Suffix);
    } else {
        name += Suffix;
        if (!Fields.Ext.empty()) name.append(".").append(SafeText(Fields.Ext));
    }
    if (name.empty() || name == "." || name == "..") return "_";
    return name;
}

bool NameTemplateNeedsPicture(const std::string& Template) {
    bool needs = false;
    std::string error;
    WalkTemplate(
        Template, [](const std::string&) {},
        [&](const TField& F) { needs |= F.Name == "w" || F.Name == "h" || F.Name == "date"; },
        error);
    return needs;
}

}  // namespace tessaly
