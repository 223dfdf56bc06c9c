// Pic_Swap: times full-window picture swaps on its own window.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Unit1.h"
#include "app_icon.h"
#include "batch.h"
#include "command_line.h"
#include "rtl/sysutils.h"

using vcl::Application;

namespace {

// Output that cannot be written (a full disk, /dev/full) is an error: the
// figures are lost. Exit status 0 or 1.
int Print(const std::string& text)
{
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
    std::fprintf(stderr, "Pic_Swap: cannot write to standard output: %s.\n", std::strerror(errno));
    return 1;
}

vcl::TDrawPath DrawPathOnTheDisplay(app::DrawPath path)
{
    switch (path) {
    case app::DrawPath::Put: return vcl::TDrawPath::Put;
    case app::DrawPath::Shm: return vcl::TDrawPath::SharedMemory;
    case app::DrawPath::Present: return vcl::TDrawPath::Present;
    case app::DrawPath::Copy: break;
    }
    return vcl::TDrawPath::Copy;
}

}  // namespace

int main(int argc, char** argv)
{
    auto parsed = app::ParseCommandLine({argv, argv + argc});
    if (const auto* error = std::get_if<app::CommandLineError>(&parsed)) {
        std::fprintf(stderr, "Pic_Swap: %s. Try 'Pic_Swap --help'.\n", error->Message.c_str());
        return 2;
    }
    const auto& options = std::get<app::CommandLine>(parsed);
    if (options.Help || options.Version) {
        return Print(options.Help ? app::HelpText() : app::VersionText());
    }

    Application->OnConnectionLost = [](const std::string& message) {
        std::fprintf(stderr, "Pic_Swap: %s.\n", message.c_str());
    };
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
    if (options.Images) {
        std::error_code ignored;  // without a working folder, a relative name stays relative
        ImageDirOverride = app::PictureFolder(*options.Images, std::filesystem::current_path(ignored));
    }
    Application->DrawPath = DrawPathOnTheDisplay(options.Path);
    Application->PresentVsync = options.Vsync;
    std::optional<app::Batch> batch;
    if (options.Batch()) batch.emplace(options);

    Application->MainFormOnTaskBar = true;
    Application->CreateForm(Form1);
    if (options.Count) Form1->Edit1->SetText(*options.Count);
    if (!batch) {
        Application->Run();
        return 0;
    }

    auto report = batch->Run();
    Application->Terminate();
    Application->Run();  // closes the window as the user would: FormDestroy runs
    if (!report) return 1;
    return Print(app::FormatReport(*report, options.Format));
}
