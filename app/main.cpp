// Pic_Swap: times full-window picture swaps on its own window.
#include <cstdio>
#include <filesystem>

#include "Unit1.h"
#include "app_icon.h"
#include "batch.h"
#include "command_line.h"
#include "rtl/sysutils.h"

using vcl::Application;

int main(int argc, char** argv)
{
    auto parsed = app::ParseCommandLine({argv, argv + argc});
    if (const auto* error = std::get_if<app::CommandLineError>(&parsed)) {
        std::fprintf(stderr, "Pic_Swap: %s. Try 'Pic_Swap --help'.\n", error->Message.c_str());
        return 2;
    }
    const auto& options = std::get<app::CommandLine>(parsed);
    if (options.Help || options.Version) {
        std::fputs((options.Help ? app::HelpText() : app::VersionText()).c_str(), stdout);
        return 0;
    }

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
    std::fputs(app::FormatReport(*report, options.Format).c_str(), stdout);
    return 0;
}
