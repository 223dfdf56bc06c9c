// Pic_Swap: times full-window picture swaps on its own window.
#include <cstdio>

#include "Unit1.h"
#include "app_icon.h"
#include "rtl/sysutils.h"

using vcl::Application;

int main()
{
    try {
        Application->Initialize();
    } catch (const rtl::Exception& error) {
        std::fprintf(stderr, "Pic_Swap: %s. It needs an X11 display: run it inside a desktop session, or set DISPLAY.\n",
                     error.what());
        return 1;
    }
    std::vector<vcl::TApplication::TIconImage> icon;
    for (auto& image : app::AppIconSet()) icon.push_back({image.size, std::move(image.argb)});
    Application->SetIcon(std::move(icon));
    Application->MainFormOnTaskBar = true;
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}
