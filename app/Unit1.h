// The main window: a benchmark of full-window picture swaps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vcl/forms.h"
#include "vcl/wicimage.h"

class TForm1 : public vcl::TForm {
public:
    TForm1();

    vcl::TImage* Image1 = nullptr;
    vcl::TMemo* Memo1 = nullptr;
    vcl::TButton* Button2 = nullptr;
    vcl::TButton* Button4 = nullptr;
    vcl::TCheckBox* CheckBox1 = nullptr;
    vcl::TButton* Button1 = nullptr;
    vcl::TEdit* Edit1 = nullptr;

    void FormCreate(vcl::TObject* Sender);
    void FormDestroy(vcl::TObject* Sender);
    void CheckBox1Click(vcl::TObject* Sender);
    void Button1Click(vcl::TObject* Sender);
    void Button2Click(vcl::TObject* Sender);

    // The last run's time from the monotonic clock, finer than the log's
    // milliseconds of the tick counter: for the statistics of a batch.
    std::int64_t LastRunMicroseconds = 0;
};

extern TForm1* Form1;
extern std::string CurDir;    // folder of the executable, with its trailing '/'
extern std::string ImageDir;  // CurDir + "Images/", or ImageDirOverride when set
// A picture folder named on the command line, with its trailing '/'.
extern std::string ImageDirOverride;
extern std::unique_ptr<vcl::TWICImage> Jpg1, Jpg2, Jpg3;
// The files Button1 loads into Jpg1, Jpg2 and Jpg3, in ImageDir.
inline constexpr const char* PictureFileNames[] = {"1920_1280_1.jpg", "1920_1280_2.jpg", "1920_1280_3.jpg"};
