// Drawing straight onto a form's window, outside its own painting.
#pragma once

namespace vcl {

class TForm;
class TWICImage;

class TCanvas {
public:
    explicit TCanvas(TForm& form) : form_(form) {}

    // Paints the picture at its own size with its top-left corner at (X, Y)
    // of the client area, cut at the client edges; child windows stay in
    // front. An empty picture draws nothing. The server-side copy of the
    // picture is made on its first draw and reused afterwards.
    void Draw(int X, int Y, TWICImage& picture);

    // The display server queues drawing; this returns once it has done all
    // of it, so that a clock read afterwards includes the work.
    void WaitForDrawing();

private:
    TForm& form_;
};

}  // namespace vcl
