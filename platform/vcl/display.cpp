// Everything this program asks the X server or fontconfig directly.
#include <FL/Fl_RGB_Image.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fontconfig/fontconfig.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "vcl/internal.h"

namespace vcl {

int ReadDisplayDpi()
{
    fl_open_display();
    const char* value = XGetDefault(fl_display, "Xft", "dpi");
    if (!value) return 96;
    double dpi = std::atof(value);
    return dpi >= 24 && dpi <= 960 ? static_cast<int>(dpi + 0.5) : 96;
}

bool DisplayIsRemote()
{
    fl_open_display();
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(ConnectionNumber(fl_display), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    return address.ss_family != AF_UNIX;
}

namespace {

// FLTK keeps the pointer it is given, so the name must outlive the font table.
std::string& FontNameStorage()
{
    static std::string name;
    return name;
}

std::string& WantedFamily()
{
    static std::string name;
    return name;
}
bool uiFontNamed = false;

std::string MatchFamilyWithHangul(const char* requested)
{
    std::string family;
    FcInit();
    std::string query = std::string(requested) + ":lang=ko";
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(
        FcNameParse(reinterpret_cast<const FcChar8*>(query.c_str())), FcPatternDestroy);
    if (!pattern) return family;
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(FcFontMatch(nullptr, pattern.get(), &result),
                                                                  FcPatternDestroy);
    FcChar8* found = nullptr;
    if (match && FcPatternGetString(match.get(), FC_FAMILY, 0, &found) == FcResultMatch)
        family = reinterpret_cast<const char*>(found);
    return family;
}

}  // namespace

void ChooseUiFont(const char* name)
{
    WantedFamily() = name;
    uiFontNamed = false;
    Fl::set_font(FL_FREE_FONT, Fl::get_font(FL_HELVETICA));  // until NameUiFont
}

void NameUiFont()
{
    if (uiFontNamed) return;
    uiFontNamed = true;
    std::string family = MatchFamilyWithHangul(WantedFamily().c_str());
    // A leading space asks FLTK's Xft backend for the regular style; without
    // a match the face is FLTK's own sans-serif one.
    FontNameStorage() = family.empty() ? Fl::get_font(FL_HELVETICA) : " " + family;
    Fl::set_font(FL_FREE_FONT, FontNameStorage().c_str());
}

Fl_Font UiFont() { return FL_FREE_FONT; }

FrameExtents ReadFrameExtents(const Fl_Window& window)
{
    FrameExtents extents;
    Window xid = fl_xid(&window);
    if (!xid) return extents;
    Atom property = XInternAtom(fl_display, "_NET_FRAME_EXTENTS", True);
    if (property == None) return extents;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(fl_display, xid, property, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                           &remaining, &data) == Success &&
        data && format == 32 && count == 4) {
        auto* values = reinterpret_cast<long*>(data);
        extents = {static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                   static_cast<int>(values[3])};
    }
    if (data) XFree(data);
    return extents;
}

void NameXWindow(const Fl_Window& window, const char* name)
{
    if (Window xid = fl_xid(&window)) XStoreName(fl_display, xid, name);
}

void ApplyIcon(Fl_Window& window)
{
    const auto& images = Application->Icon();
    if (images.empty()) return;
    std::vector<std::vector<uchar>> pixels;
    std::vector<std::unique_ptr<Fl_RGB_Image>> icons;
    for (const auto& image : images) {
        auto& rgba = pixels.emplace_back();
        rgba.reserve(image.Argb.size() * 4);
        for (std::uint32_t argb : image.Argb) {
            rgba.insert(rgba.end(), {static_cast<uchar>(argb >> 16), static_cast<uchar>(argb >> 8),
                                     static_cast<uchar>(argb), static_cast<uchar>(argb >> 24)});
        }
        icons.push_back(std::make_unique<Fl_RGB_Image>(rgba.data(), image.Size, image.Size, 4));
    }
    std::vector<const Fl_RGB_Image*> list;
    for (const auto& icon : icons) list.push_back(icon.get());
    window.icons(list.data(), static_cast<int>(list.size()));  // FLTK copies them
}

}  // namespace vcl
