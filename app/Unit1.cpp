#include "Unit1.h"

#include "rtl/sysutils.h"
#include "rtl/ticks.h"

using namespace vcl;

TForm1* Form1 = nullptr;
std::string CurDir;
std::string ImageDir;
std::string ImageDirOverride;
std::unique_ptr<TWICImage> Jpg1, Jpg2, Jpg3;

namespace {

// The window as designed: positions and sizes at 96 DPI, controls in
// creation order.
const TFormDescription<TForm1> kForm1Description{
    .Caption = "Form1",
    .ClientWidth = 1178,
    .ClientHeight = 657,
    .Position = TPosition::poScreenCenter,
    .Font = {"Segoe UI", 15},
    .OnCreate = &TForm1::FormCreate,
    .OnDestroy = &TForm1::FormDestroy,
    .Controls = {
        {&TForm1::Image1, "Image1", {208, 8, 905, 593}, "", -1},
        {&TForm1::Memo1, "Memo1", {8, 8, 305, 137}, "Memo1", 0},
        {&TForm1::Button2, "Button2", {8, 304, 114, 33}, "바꿔치기 시작", 1, &TForm1::Button2Click},
        {&TForm1::Button4, "Button4", {8, 408, 114, 33}, "Button4", 2},
        {&TForm1::CheckBox1, "CheckBox1", {25, 160, 97, 17}, "더블 버퍼", 3, &TForm1::CheckBox1Click},
        {&TForm1::Button1, "Button1", {8, 206, 114, 33}, "이미지 로드", 4, &TForm1::Button1Click},
        {&TForm1::Edit1, "Edit1", {8, 264, 114, 28}, "200", 5},
    },
};

}  // namespace

TForm1::TForm1() { LoadDescription(kForm1Description); }

void TForm1::FormCreate(TObject*)
{
    CurDir = rtl::ExtractFilePath(Application->ExeName());
    ImageDir = ImageDirOverride.empty() ? CurDir + "Images/" : ImageDirOverride;
    Memo1->Lines.Clear();
    Jpg1 = std::make_unique<TWICImage>();
    Jpg2 = std::make_unique<TWICImage>();
    Jpg3 = std::make_unique<TWICImage>();
    Memo1->Lines.Add("ImageDir: " + ImageDir);
}

void TForm1::FormDestroy(TObject*)
{
    Jpg1.reset();
    Jpg2.reset();
    Jpg3.reset();
}

void TForm1::CheckBox1Click(TObject*)
{
    if (Form1->DoubleBuffered())
        Form1->SetDoubleBuffered(false);
    else
        Form1->SetDoubleBuffered(true);
}

void TForm1::Button1Click(TObject*)
{
    Jpg1->LoadFromFile(ImageDir + PictureFileNames[0]);
    Jpg2->LoadFromFile(ImageDir + PictureFileNames[1]);
    Jpg3->LoadFromFile(ImageDir + PictureFileNames[2]);
}

void TForm1::Button2Click(TObject*)
{
    Memo1->Lines.Add("--------------");
    std::int32_t LoopCount = rtl::StrToInt(rtl::Trim(Edit1->Text()));

    auto Factory1 = TWICImage::ImagingFactory();
    auto Scaler1 = Factory1->CreateBitmapScaler();
    auto Factory2 = TWICImage::ImagingFactory();
    auto Scaler2 = Factory2->CreateBitmapScaler();
    auto Factory3 = TWICImage::ImagingFactory();
    auto Scaler3 = Factory3->CreateBitmapScaler();

    // An empty slot or a size that is no picture makes Initialize fail; the
    // assignment after it then raises that reason before anything is timed.
    // A scaler holds the slot's previous picture, so it goes as soon as the
    // slot has its new one: the full-size pictures need not outlive the run.
    Scaler1->Initialize(Jpg1->Handle(), Form1->Width(), Form1->Height(), imaging::WICBitmapInterpolationModeFant);
    Jpg1->SetHandle(Scaler1);
    Scaler1.reset();
    Scaler2->Initialize(Jpg2->Handle(), Form1->Width(), Form1->Height(), imaging::WICBitmapInterpolationModeFant);
    Jpg2->SetHandle(Scaler2);
    Scaler2.reset();
    Scaler3->Initialize(Jpg3->Handle(), Form1->Width(), Form1->Height(), imaging::WICBitmapInterpolationModeFant);
    Jpg3->SetHandle(Scaler3);
    Scaler3.reset();

    std::uint32_t StartTime = rtl::GetTickCount();
    std::int64_t StartMicroseconds = rtl::MonotonicMicroseconds();
    for (std::int32_t i = 1; i <= LoopCount; ++i) {
        Form1->Canvas()->Draw(0, 0, *Jpg1);
        Form1->Invalidate();
        Form1->Canvas()->Draw(0, 0, *Jpg2);
        Form1->Invalidate();
        Form1->Canvas()->Draw(0, 0, *Jpg3);
        Form1->Invalidate();
    }
    // The display server queues the draws; the time counts once it has done them.
    Form1->Canvas()->WaitForDrawing();
    std::uint32_t EndTime = rtl::GetTickCount();
    LastRunMicroseconds = rtl::MonotonicMicroseconds() - StartMicroseconds;

    Memo1->Lines.Add("끝.");
    Memo1->Lines.Add(rtl::IntToStr(static_cast<std::uint32_t>(EndTime - StartTime)));
}
