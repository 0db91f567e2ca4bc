// The user's words for what went wrong with a file or a picture: a text of
// the translation table says what could not be done, in the interface's
// language, and the system's own reason may follow as the system gives it.
// The English messages the libraries put into their exceptions and failure
// codes are for programmers; these routines turn them into the program's
// texts for messages and reports.
//
// Threads: any thread, as long as Texts does not change meanwhile.
#pragma once

#include <string>

#include "imaging/io/core/ReadGuard.h"

namespace classlib {
class Exception;
}

namespace album {

class TTranslation;

// What the program was doing with a file when the system failed.
enum class TFileWork { Reading, Writing };

// The system's reason for E (the text of the error code it carries), ""
// when it carries none.
std::wstring SystemReason(const classlib::Exception& E);

// Why a file failed, for a line that names the file ("<file>: <reason>"):
// what could not be done with it (it does not exist, it cannot be opened,
// read or written, as E's class and code tell, else as Work says), then
// ": " and the system's reason when E carries one.
std::wstring FileFailureReason(const classlib::Exception& E, TFileWork Work, const TTranslation& Texts);

// The user's text of why a picture's load failed or is incomplete ("" for
// none).
std::wstring ReadFailureText(imaging::TPxReadFailure Failure, const TTranslation& Texts);

// Why a picture whose load raised E could not be read, for the line that
// names it: a failure of the file (a stream failure, or one with a system
// code) as FileFailureReason tells it, anything else as a file that could
// not be read as an image.
std::wstring PictureFailureReason(const classlib::Exception& E, const TTranslation& Texts);

// The reason a build failed with E, for its message: a failure on a file
// E names as "\"<file>\": " and its FileFailureReason (the build writes
// files); anything else E's own message.
std::wstring BuildFailureText(const classlib::Exception& E, const TTranslation& Texts);

}  // namespace album
