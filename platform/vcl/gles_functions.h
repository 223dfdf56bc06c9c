// The EGL and OpenGL ES 2 functions the GL paths call, looked up in the
// libraries when the first is taken. For gles.cpp, and for tests that put a
// failing stand-in before one entry: the faults of a driver (a refused swap,
// an upload out of memory) cannot otherwise be had on demand.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include "rtl/shared_library.h"
#include "vcl/gles.h"

namespace vcl::gles {

// Binds the EGL and GLES libraries at run time, giving each library one struct whose first member
// opens it and whose other members are pointers to its functions. Constructing a struct performs
// the lookups, each through that library member. Egl() and Gl() hand the tables out read-only, so
// code calls through them as if the pointers were the functions, while the testing accessors give
// write access to the entries.
struct EglLibrary {
    // Must stay the first member: members are initialised in the order they are declared, and each
    // initialiser below calls Find on this object. Moved further down, it would be used before it
    // was constructed.
    const rtl::SharedLibrary library{"libEGL.so.1", kRefusal};
    // decltype only reads the type from the header's declaration and never evaluates its operand,
    // so naming the function here needs no link against libEGL. The string is not checked against
    // that type: a mistyped name still compiles.
    decltype(&eglGetPlatformDisplay) GetPlatformDisplay = library.Find("eglGetPlatformDisplay");
    decltype(&eglInitialize) Initialize = library.Find("eglInitialize");
    decltype(&eglTerminate) Terminate = library.Find("eglTerminate");
    decltype(&eglBindAPI) BindAPI = library.Find("eglBindAPI");
    decltype(&eglChooseConfig) ChooseConfig = library.Find("eglChooseConfig");
    decltype(&eglGetConfigAttrib) GetConfigAttrib = library.Find("eglGetConfigAttrib");
    decltype(&eglCreateContext) CreateContext = library.Find("eglCreateContext");
    decltype(&eglDestroyContext) DestroyContext = library.Find("eglDestroyContext");
    decltype(&eglCreatePlatformWindowSurface) CreatePlatformWindowSurface =
        library.Find("eglCreatePlatformWindowSurface");
    decltype(&eglDestroySurface) DestroySurface = library.Find("eglDestroySurface");
    decltype(&eglMakeCurrent) MakeCurrent = library.Find("eglMakeCurrent");
    decltype(&eglSwapBuffers) SwapBuffers = library.Find("eglSwapBuffers");
    decltype(&eglSwapInterval) SwapInterval = library.Find("eglSwapInterval");
    // EGL keeps the status of the latest call per thread, so read this straight after the call
    // that failed, before another EGL call replaces it.
    decltype(&eglGetError) GetError = library.Find("eglGetError");
};

// Same scheme as EglLibrary, and the same rule that the library member comes first. These
// functions act on the context current in the calling thread, so a context must be made current
// through the EGL table before they are of use.
struct GlesLibrary {
    const rtl::SharedLibrary library{"libGLESv2.so.2", kRefusal};
    decltype(&glAttachShader) AttachShader = library.Find("glAttachShader");
    decltype(&glBindAttribLocation) BindAttribLocation = library.Find("glBindAttribLocation");
    decltype(&glBindFramebuffer) BindFramebuffer = library.Find("glBindFramebuffer");
    decltype(&glBindTexture) BindTexture = library.Find("glBindTexture");
    decltype(&glClear) Clear = library.Find("glClear");
    decltype(&glCompileShader) CompileShader = library.Find("glCompileShader");
    decltype(&glCreateProgram) CreateProgram = library.Find("glCreateProgram");
    decltype(&glCreateShader) CreateShader = library.Find("glCreateShader");
    decltype(&glDeleteFramebuffers) DeleteFramebuffers = library.Find("glDeleteFramebuffers");
    decltype(&glDeleteTextures) DeleteTextures = library.Find("glDeleteTextures");
    decltype(&glDisable) Disable = library.Find("glDisable");
    decltype(&glDrawArrays) DrawArrays = library.Find("glDrawArrays");
    decltype(&glEnableVertexAttribArray) EnableVertexAttribArray = library.Find("glEnableVertexAttribArray");
    decltype(&glFinish) Finish = library.Find("glFinish");
    decltype(&glFramebufferTexture2D) FramebufferTexture2D = library.Find("glFramebufferTexture2D");
    decltype(&glGenFramebuffers) GenFramebuffers = library.Find("glGenFramebuffers");
    decltype(&glGenTextures) GenTextures = library.Find("glGenTextures");
    decltype(&glGetError) GetError = library.Find("glGetError");
    decltype(&glGetIntegerv) GetIntegerv = library.Find("glGetIntegerv");
    decltype(&glGetProgramiv) GetProgramiv = library.Find("glGetProgramiv");
    decltype(&glGetShaderInfoLog) GetShaderInfoLog = library.Find("glGetShaderInfoLog");
    decltype(&glGetShaderiv) GetShaderiv = library.Find("glGetShaderiv");
    decltype(&glGetString) GetString = library.Find("glGetString");
    decltype(&glGetUniformLocation) GetUniformLocation = library.Find("glGetUniformLocation");
    decltype(&glLinkProgram) LinkProgram = library.Find("glLinkProgram");
    // Unpack alignment starts at 4, so GL expects each uploaded row to begin on a multiple of 4
    // bytes: a row of 3 RGB pixels takes 9 bytes but is read as 12.
    decltype(&glPixelStorei) PixelStorei = library.Find("glPixelStorei");
    decltype(&glShaderSource) ShaderSource = library.Find("glShaderSource");
    decltype(&glTexImage2D) TexImage2D = library.Find("glTexImage2D");
    decltype(&glTexParameteri) TexParameteri = library.Find("glTexParameteri");
    decltype(&glTexSubImage2D) TexSubImage2D = library.Find("glTexSubImage2D");
    decltype(&glUniform1f) Uniform1f = library.Find("glUniform1f");
    decltype(&glUseProgram) UseProgram = library.Find("glUseProgram");
    decltype(&glVertexAttribPointer) VertexAttribPointer = library.Find("glVertexAttribPointer");
    decltype(&glViewport) Viewport = library.Find("glViewport");
};

// The const reference makes the pointers const too: callers can call an entry but not reassign it.
const EglLibrary& Egl();
const GlesLibrary& Gl();

namespace testing {

// The tables Egl() and Gl() return, to be written by tests only, which put
// back each entry they replace; the program never writes them.
EglLibrary& EglFunctions();
GlesLibrary& GlFunctions();

}  // namespace testing

}  // namespace vcl::gles
