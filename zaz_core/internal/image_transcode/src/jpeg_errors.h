// libjpeg's error manager for our decoder and encoder: errors jump back to
// the setjmp of the function that drives the library (which therefore holds
// only plain data in its frame), and nothing is printed.
#pragma once

#include <setjmp.h>
#include <stddef.h>
#include <stdio.h>

// jpeglib.h needs stdio.h and size_t first.
#include <jpeglib.h>

struct JpegErrors {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

[[noreturn]] inline void JpegErrorExit(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

inline void JpegQuiet(j_common_ptr) {}

// Points cinfo's error manager at errors; warnings go to emitMessage.
inline jpeg_error_mgr* JpegUseErrors(JpegErrors* errors, void (*emitMessage)(j_common_ptr, int))
{
    jpeg_error_mgr* mgr = jpeg_std_error(&errors->pub);
    mgr->error_exit = JpegErrorExit;
    mgr->output_message = JpegQuiet;
    if (emitMessage != nullptr) {
        mgr->emit_message = emitMessage;
    }
    return mgr;
}
