/*
 * Turns library exceptions and picture-read failure codes into the user's texts. A key of the
 * translation table says what failed, and the system's error text follows when the exception
 * carries a code. FileFailureKey picks that key from the exception's class, else from the work
 * being done. FileFailureReason joins the key's text with SystemReason, and PictureFailureReason
 * and BuildFailureText build on it. ReadFailureText looks up a key table laid out in the order of
 * TPxReadFailure.
 */
#include "app/FailureTexts.h"

#include <windows.h>

#include <iterator>

#include "app/Translations.h"
#include "classlib/Exceptions.h"
#include "classlib/SysUtils.h"

namespace album {

namespace {

// The keys of the load failures (and of the save warning), in the order of
// TPxReadFailure.
const wchar_t* const kReadFailureKeys[] = {
    L"",
    L"strReadUnreadable",
    L"strReadNoReader",
    L"strReadTruncated",
    L"strReadBadHeader",
    L"strReadUnsupported",
    L"strReadNoImage",
    L"strReadTooLarge",
    L"strReadMoreThanData",
    L"strReadCorrupt",
    L"strReadOutOfMemory",
    L"strReadStopped",
    L"strReadNoBitmap",
    L"strSaveMetadataLeftOut",
    L"strReadProfileLeftOut",
    L"strReadTooComplex",
    L"strReadOverBudget",
};
// Ties the table's length to the enum, so a reason added without its key stops the build at
// compile time.
static_assert(std::size(kReadFailureKeys) == std::size_t(imaging::TPxReadFailure::OverBudget) + 1,
              "one key per reason");

const wchar_t* FileFailureKey(const classlib::Exception& E, TFileWork Work)
{
    if (dynamic_cast<const classlib::EFOpenError*>(&E)) {
        const unsigned long code = E.SystemCode();
        // Only a missing file or missing path counts as missing; any other open error code is told
        // as a file that could not be opened.
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? L"strFileMissing" : L"strFileNotOpened";
    }
    if (dynamic_cast<const classlib::EFCreateError*>(&E) || dynamic_cast<const classlib::EWriteError*>(&E))
        return L"strFileNotWritten";
    if (dynamic_cast<const classlib::EStreamError*>(&E)) return L"strFileNotRead";
    // An exception of none of these classes falls back on Work.
    return Work == TFileWork::Reading ? L"strFileNotRead" : L"strFileNotWritten";
}

}  // namespace

std::wstring SystemReason(const classlib::Exception& E)
{
    return E.SystemCode() == 0 ? std::wstring() : classlib::Trim(classlib::SysErrorMessage(E.SystemCode()));
}

std::wstring FileFailureReason(const classlib::Exception& E, TFileWork Work, const TTranslation& Texts)
{
    const std::wstring reason = SystemReason(E);
    const std::wstring what = Texts.Text(std::wstring(FileFailureKey(E, Work)));
    return reason.empty() ? what : what + L": " + reason;
}

std::wstring ReadFailureText(imaging::TPxReadFailure Failure, const TTranslation& Texts)
{
    const std::size_t i = std::size_t(Failure);
    // None gives an empty text without any lookup.
    if (Failure == imaging::TPxReadFailure::None) return std::wstring();
    // A value outside the table falls back on index 1, the unreadable key.
    return Texts.Text(std::wstring(i < std::size(kReadFailureKeys) ? kReadFailureKeys[i] : kReadFailureKeys[1]));
}

std::wstring PictureFailureReason(const classlib::Exception& E, const TTranslation& Texts)
{
    // A system code or a stream class marks a failure of the file itself. Anything else, such as a
    // decoder's exception with code 0, is told as an unreadable image.
    if (E.SystemCode() != 0 || dynamic_cast<const classlib::EStreamError*>(&E))
        return FileFailureReason(E, TFileWork::Reading, Texts);
    return ReadFailureText(imaging::TPxReadFailure::Unreadable, Texts);
}

std::wstring BuildFailureText(const classlib::Exception& E, const TTranslation& Texts)
{
    // An exception naming a file is told as a failed write, since the build writes files.
    if (E.FileName().empty()) return E.Message();
    return L"\"" + E.FileName() + L"\": " + FileFailureReason(E, TFileWork::Writing, Texts);
}

}  // namespace album
