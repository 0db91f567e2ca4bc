// Web download: address analysis, the calls made into the internet library
// (through a recording stand-in of its function table), and real downloads
// through wininet from a small HTTP server that the test runs on the
// loopback interface, so nothing leaves the machine.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "classlib/Streams.h"
#include "imaging/io/formats/bmp/BmpReader.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/IOStartup.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/platform/WebDownload.h"
#include "imaging/model/PxBitmap.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

using namespace imaging;

namespace {

// ---- address analysis

TEST(WebDownloadAddress, AnalysesSchemesCredentialsAndPorts)
{
    struct TCase {
        const wchar_t* URL;
        bool Ok, Ftp, Secure;
        int Port;
        const char *Host, *Path, *User, *Password;
    };
    const TCase cases[] = {
        {L"http://joe:s3cret@pics.example:8080/a/b.jpg", true, false, false, 8080, "pics.example", "/a/b.jpg", "joe",
         "s3cret"},
        {L"https://secure.example/x.png", true, false, true, 443, "secure.example", "/x.png", "", ""},
        {L"HTTP://Host/", true, false, false, 80, "Host", "/", "", ""},
        {L"ftp://files.example/pub/cat.GIF", true, true, false, 21, "files.example", "/pub/cat.GIF", "", ""},
        {L"ftp://u:p@files.example:2121/a.tif", true, true, false, 2121, "files.example", "/a.tif", "u", "p"},
        // A password may hold "@": the last one ends the credentials.
        {L"http://u:p@ss@h/x", true, false, false, 80, "h", "/x", "u", "p@ss"},
        // A port that is not a number gives 80, also for HTTPS.
        {L"https://h:abc/x", true, false, true, 80, "h", "/x", "", ""},
        {L"http://h:70000/x", true, false, false, 80, "h", "/x", "", ""},
        {L"http://host.example", false, false, false, 0, "", "", "", ""},
        {L"http://user@host/x", false, false, false, 0, "", "", "", ""},
        {L"http://host@x:80/y", false, false, false, 0, "", "", "", ""},
        {L"gopher://host/x", false, false, false, 0, "", "", "", ""},
        {L"c:\\pictures\\a.jpg", false, false, false, 0, "", "", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.URL)));
        TPxDownloadAddress a;
        ASSERT_EQ(PxParseDownloadAddress(c.URL, a), c.Ok);
        if (!c.Ok)
            continue;
        EXPECT_EQ(a.Ftp, c.Ftp);
        EXPECT_EQ(a.Secure, c.Secure);
        EXPECT_EQ(a.Port, c.Port);
        EXPECT_EQ(a.Host, c.Host);
        EXPECT_EQ(a.Path, c.Path);
        EXPECT_EQ(a.User, c.User);
        EXPECT_EQ(a.Password, c.Password);
    }
}

// ---- recording stand-in of the internet library

struct TRecord {
    std::string Agent, Proxy, Host, User, Password, Verb, Path, Version, FtpFile;
    DWORD Access = 0, Service = 0, OpenFlags = 0, FtpAccess = 0, FtpFlags = 0, SecuritySet = 0;
    INTERNET_PORT Port = 0;
    bool UserNull = false;
    bool FailConnect = false, FailRequest = false, FailSend = false;
    std::string ContentType = "image/jpeg", ContentLength;
    std::string Body;
    size_t Served = 0;
    DWORD Chunk = 3000;
    int StallAtReadEx = 0;  // this call of InternetReadFileExA finds no data
    std::vector<DWORD> ChunkRequests;  // sizes asked of InternetReadFile
    int ReadExCalls = 0;
    std::vector<HINTERNET> Closed;
    bool* AbortAfterFirstRead = nullptr;
};
TRecord rec;

HINTERNET const kInternet = reinterpret_cast<HINTERNET>(0x100);
HINTERNET const kConnection = reinterpret_cast<HINTERNET>(0x200);
HINTERNET const kRequest = reinterpret_cast<HINTERNET>(0x300);

std::string Str(const char* s) { return s ? s : ""; }

HINTERNET WINAPI FakeOpen(LPCSTR agent, DWORD access, LPCSTR proxy, LPCSTR, DWORD)
{
    rec.Agent = Str(agent);
    rec.Access = access;
    rec.Proxy = Str(proxy);
    return kInternet;
}
BOOL WINAPI FakeClose(HINTERNET h)
{
    rec.Closed.push_back(h);
    return TRUE;
}
HINTERNET WINAPI FakeConnect(HINTERNET, LPCSTR host, INTERNET_PORT port, LPCSTR user, LPCSTR password, DWORD service,
                             DWORD, DWORD_PTR)
{
    rec.Host = Str(host);
    rec.Port = port;
    rec.User = Str(user);
    rec.UserNull = user == nullptr;
    rec.Password = Str(password);
    rec.Service = service;
    return rec.FailConnect ? nullptr : kConnection;
}
HINTERNET WINAPI FakeOpenRequest(HINTERNET, LPCSTR verb, LPCSTR path, LPCSTR version, LPCSTR, LPCSTR*, DWORD flags,
                                 DWORD_PTR)
{
    rec.Verb = Str(verb);
    rec.Path = Str(path);
    rec.Version = Str(version);
    rec.OpenFlags = flags;
    return rec.FailRequest ? nullptr : kRequest;
}
BOOL WINAPI FakeSend(HINTERNET, LPCSTR, DWORD, LPVOID, DWORD) { return !rec.FailSend; }
BOOL WINAPI FakeQueryInfo(HINTERNET, DWORD level, LPVOID buffer, LPDWORD length, LPDWORD)
{
    const std::string& v = level == HTTP_QUERY_CONTENT_TYPE ? rec.ContentType : rec.ContentLength;
    if (v.empty() || v.size() + 1 > *length)
        return FALSE;
    std::memcpy(buffer, v.c_str(), v.size() + 1);
    *length = static_cast<DWORD>(v.size());
    return TRUE;
}
DWORD Serve(void* buffer, DWORD want)
{
    DWORD n = static_cast<DWORD>(std::min<size_t>(want, rec.Body.size() - rec.Served));
    std::memcpy(buffer, rec.Body.data() + rec.Served, n);
    rec.Served += n;
    if (rec.AbortAfterFirstRead)
        *rec.AbortAfterFirstRead = true;
    return n;
}
BOOL WINAPI FakeRead(HINTERNET, LPVOID buffer, DWORD want, LPDWORD got)
{
    rec.ChunkRequests.push_back(want);
    *got = Serve(buffer, want);
    return TRUE;
}
BOOL WINAPI FakeReadEx(HINTERNET, LPINTERNET_BUFFERSA b, DWORD flags, DWORD_PTR)
{
    ++rec.ReadExCalls;
    if (rec.ReadExCalls == rec.StallAtReadEx) {
        b->dwBufferLength = 0;
        return TRUE;
    }
    if (flags != IRF_NO_WAIT || b->dwStructSize != sizeof(INTERNET_BUFFERSA) || b->dwBufferLength != 65536)
        return FALSE;
    b->dwBufferLength = Serve(b->lpvBuffer, std::min<DWORD>(b->dwBufferLength, rec.Chunk));
    return TRUE;
}
BOOL WINAPI FakeQueryOption(HINTERNET, DWORD option, LPVOID buffer, LPDWORD length)
{
    if (option != INTERNET_OPTION_SECURITY_FLAGS || *length != sizeof(DWORD))
        return FALSE;
    *static_cast<DWORD*>(buffer) = 0x1;  // an existing flag stays
    return TRUE;
}
BOOL WINAPI FakeSetOption(HINTERNET, DWORD option, LPVOID buffer, DWORD length)
{
    if (option == INTERNET_OPTION_SECURITY_FLAGS && length == sizeof(DWORD))
        rec.SecuritySet = *static_cast<DWORD*>(buffer);
    return TRUE;
}
HINTERNET WINAPI FakeFtpOpen(HINTERNET, LPCSTR file, DWORD access, DWORD flags, DWORD_PTR)
{
    rec.FtpFile = Str(file);
    rec.FtpAccess = access;
    rec.FtpFlags = flags;
    return rec.FailRequest ? nullptr : kRequest;
}

class WebDownloadCalls : public testing::Test {
protected:
    void SetUp() override
    {
        saved_ = PxWinInet();
        rec = TRecord();
        TPxWinInetFunctions& f = PxWinInet();
        f.InternetOpenA = FakeOpen;
        f.InternetCloseHandle = FakeClose;
        f.InternetConnectA = FakeConnect;
        f.HttpOpenRequestA = FakeOpenRequest;
        f.HttpSendRequestA = FakeSend;
        f.HttpQueryInfoA = FakeQueryInfo;
        f.InternetReadFile = FakeRead;
        f.InternetReadFileExA = FakeReadEx;
        f.InternetQueryOptionA = FakeQueryOption;
        f.InternetSetOptionA = FakeSetOption;
        f.FtpOpenFileA = FakeFtpOpen;
    }
    void TearDown() override { PxWinInet() = saved_; }

    // Downloads into a stream that already holds "old"; returns the result.
    bool Download(const std::wstring& url, std::string& bytes, std::wstring& type, std::vector<int>* percents = nullptr,
                  bool* aborting = nullptr, const std::wstring& proxy = L"")
    {
        classlib::TMemoryStream stream;
        stream.WriteBuffer("old", 3);
        stream.SetPosition(0);
        TPxProgressEvent progress;
        struct TSink : classlib::TObject {
            std::vector<int>* Out = nullptr;
            void On(classlib::TObject*, int per) { Out->push_back(per); }
        } sink;
        if (percents) {
            sink.Out = percents;
            progress = TPxProgressEvent(&sink, &TSink::On);
        }
        bool ok = PxDownloadURLToStream(url, &stream, proxy, L"puser", L"ppass", type, aborting, progress, nullptr);
        bytes.assign(static_cast<const char*>(stream.GetMemory()), static_cast<size_t>(stream.GetSize()));
        return ok;
    }

    TPxWinInetFunctions saved_;
};

TEST_F(WebDownloadCalls, HttpWithCredentialsAndPort)
{
    rec.Body = std::string(7000, 'x');
    rec.ContentLength = "7000";
    std::string bytes;
    std::wstring type = L"stale";
    std::vector<int> percents;
    ASSERT_TRUE(Download(L"http://joe:s3cret@pics.example:8080/a/b.jpg", bytes, type, &percents));
    EXPECT_EQ(rec.Agent, "Mozilla/4.*");
    EXPECT_EQ(rec.Access, static_cast<DWORD>(INTERNET_OPEN_TYPE_DIRECT));
    EXPECT_EQ(rec.Host, "pics.example");
    EXPECT_EQ(rec.Port, 8080);
    EXPECT_EQ(rec.User, "joe");
    EXPECT_EQ(rec.Password, "s3cret");
    EXPECT_EQ(rec.Service, static_cast<DWORD>(INTERNET_SERVICE_HTTP));
    EXPECT_EQ(rec.Verb, "GET");
    EXPECT_EQ(rec.Path, "/a/b.jpg");
    EXPECT_EQ(rec.Version, "HTTP/1.1");
    EXPECT_EQ(rec.OpenFlags, 0x84400000u);
    EXPECT_EQ(rec.SecuritySet, 0x381u);
    EXPECT_EQ(type, L"jpeg");
    // Appended after the old content; progress counts this download only.
    EXPECT_EQ(bytes, "old" + rec.Body);
    EXPECT_EQ(rec.ReadExCalls, 3);
    EXPECT_EQ(percents, (std::vector<int>{43, 86, 100}));
    EXPECT_EQ(rec.Closed, (std::vector<HINTERNET>{kRequest, kConnection, kInternet}));
}

TEST_F(WebDownloadCalls, HttpsFlagsProxyAndMissingLength)
{
    rec.Body = std::string(2500, 'y');
    rec.ContentType = "text/html";
    std::string bytes;
    std::wstring type;
    std::vector<int> percents;
    ASSERT_TRUE(Download(L"https://u:p@secure.example/x.png", bytes, type, &percents, nullptr, L"proxy.lan:3128"));
    EXPECT_EQ(rec.Access, static_cast<DWORD>(INTERNET_OPEN_TYPE_PROXY));
    EXPECT_EQ(rec.Proxy, "proxy.lan:3128");
    // With a proxy the proxy credentials are the connection's.
    EXPECT_EQ(rec.User, "puser");
    EXPECT_EQ(rec.Password, "ppass");
    EXPECT_EQ(rec.Port, 443);
    EXPECT_EQ(rec.OpenFlags, 0x84400000u | 0x00800000u | 0xF000u);
    EXPECT_EQ(type, L"html");
    // No Content-Length: chunks of 1,024 bytes until an empty read, no progress.
    EXPECT_EQ(bytes, "old" + rec.Body);
    EXPECT_EQ(rec.ReadExCalls, 0);
    EXPECT_EQ(rec.ChunkRequests, (std::vector<DWORD>{1024, 1024, 1024, 1024}));
    EXPECT_TRUE(percents.empty());
}

// A Content-Length that is not a positive number reads in chunks; one far
// beyond the data ends when the data does.
TEST_F(WebDownloadCalls, ContentLengthValues)
{
    struct TCase {
        const char* Length;
        bool Chunks;
    } const cases[] = {{"abc", true}, {"-5", true}, {"0", true}, {"12x", true}, {"99999999999999", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Length);
        rec = TRecord();
        rec.Body = std::string(2100, 'q');
        rec.ContentLength = c.Length;
        std::string bytes;
        std::wstring type;
        ASSERT_TRUE(Download(L"http://h/x", bytes, type));
        EXPECT_EQ(bytes, "old" + rec.Body);
        EXPECT_EQ(rec.ReadExCalls == 0, c.Chunks);
    }
}

TEST_F(WebDownloadCalls, FtpOpensPathWithoutSlashAndReportsExtension)
{
    rec.Body = "GIF89a...";
    std::string bytes;
    std::wstring type = L"stale";
    ASSERT_TRUE(Download(L"ftp://files.example/pub/Cat.GIF", bytes, type));
    EXPECT_EQ(rec.Service, static_cast<DWORD>(INTERNET_SERVICE_FTP));
    EXPECT_EQ(rec.Port, 21);
    EXPECT_TRUE(rec.UserNull);  // anonymous
    EXPECT_EQ(rec.FtpFile, "pub/Cat.GIF");
    EXPECT_EQ(rec.FtpAccess, GENERIC_READ);
    EXPECT_EQ(rec.FtpFlags, static_cast<DWORD>(FTP_TRANSFER_TYPE_BINARY));
    EXPECT_EQ(type, L"gif");
    EXPECT_EQ(bytes, "old" + rec.Body);
    EXPECT_EQ(rec.Verb, "");  // no HTTP request

    type.clear();
    ASSERT_TRUE(Download(L"ftp://f/a.verylongextension", bytes, type));
    EXPECT_EQ(type, L"verylongex");
}

TEST_F(WebDownloadCalls, MomentWithoutDataIsNotTheEnd)
{
    rec.Body = std::string(7000, 'w');
    rec.ContentLength = "7000";
    rec.StallAtReadEx = 2;
    std::string bytes;
    std::wstring type;
    std::vector<int> percents;
    ASSERT_TRUE(Download(L"http://h/x", bytes, type, &percents));
    EXPECT_EQ(bytes, "old" + rec.Body);
    // The waiting read took the rest at once.
    EXPECT_EQ(rec.ChunkRequests, (std::vector<DWORD>{65536}));
    EXPECT_EQ(percents, (std::vector<int>{43, 100}));

    // A short body: the waiting read finds the end.
    rec = TRecord();
    rec.Body = std::string(3000, 'v');
    rec.ContentLength = "9000";
    rec.StallAtReadEx = 2;
    ASSERT_TRUE(Download(L"http://h/x", bytes, type));
    EXPECT_EQ(bytes, "old" + rec.Body);
    EXPECT_EQ(rec.ReadExCalls, 2);
}

TEST_F(WebDownloadCalls, AbortingStopsEarlyWithSuccess)
{
    bool aborting = false;
    rec.AbortAfterFirstRead = &aborting;
    rec.Body = std::string(9000, 'z');
    rec.ContentLength = "9000";
    std::string bytes;
    std::wstring type;
    ASSERT_TRUE(Download(L"http://h/x", bytes, type, nullptr, &aborting));
    EXPECT_EQ(bytes.size(), 3u + 3000u);

    aborting = false;
    rec.ContentLength.clear();
    rec.Served = 0;
    ASSERT_TRUE(Download(L"http://h/x", bytes, type, nullptr, &aborting));
    EXPECT_EQ(bytes.size(), 3u + 1024u);
}

TEST_F(WebDownloadCalls, FailuresCloseWhatWasOpened)
{
    std::string bytes;
    std::wstring type;
    rec.FailConnect = true;
    EXPECT_FALSE(Download(L"http://h/x", bytes, type));
    EXPECT_EQ(rec.Closed, (std::vector<HINTERNET>{kInternet}));
    EXPECT_EQ(bytes, "old");

    rec = TRecord();
    rec.FailRequest = true;
    EXPECT_FALSE(Download(L"http://h/x", bytes, type));
    EXPECT_EQ(rec.Closed, (std::vector<HINTERNET>{kConnection, kInternet}));

    rec = TRecord();
    rec.FailSend = true;
    EXPECT_FALSE(Download(L"http://h/x", bytes, type));
    EXPECT_EQ(rec.Closed, (std::vector<HINTERNET>{kRequest, kConnection, kInternet}));

    rec = TRecord();
    rec.FailRequest = true;
    EXPECT_FALSE(Download(L"ftp://h/x.gif", bytes, type));
    EXPECT_EQ(rec.Closed, (std::vector<HINTERNET>{kConnection, kInternet}));

    // Addresses that cannot be analysed open nothing.
    rec = TRecord();
    EXPECT_FALSE(Download(L"http://no-slash", bytes, type));
    EXPECT_FALSE(Download(L"http://a@b/x", bytes, type));
    EXPECT_EQ(rec.Agent, "");

    // Without the library nothing is tried.
    PxWinInet() = TPxWinInetFunctions();
    EXPECT_FALSE(Download(L"http://h/x", bytes, type));
}

// ---- real downloads from a loopback HTTP server

using testsupport::TLoopbackServer;

std::string ReadFixture(const std::wstring& name)
{
    classlib::TFileStream f(testsupport::FixtureDir(L"io/web") + L"\\" + name, classlib::fmOpenRead);
    std::string s(static_cast<size_t>(f.GetSize()), '\0');
    f.ReadBuffer(s.data(), static_cast<int64_t>(s.size()));
    return s;
}

class WebDownloadLive : public testing::Test {
protected:
    void SetUp() override
    {
        PxInstallWebDownload();
        wasLoaded_ = PxWinInetModule() != nullptr;
        PxLoadWinInet();
        ASSERT_NE(PxWinInetModule(), nullptr);
    }
    void TearDown() override
    {
        if (!wasLoaded_)
            PxUnloadWinInet();
    }
    bool wasLoaded_ = false;
};

TEST_F(WebDownloadLive, LoadsAndUnloadsTheLibrary)
{
    HMODULE module = PxWinInetModule();
    PxLoadWinInet();  // loaded: nothing happens
    EXPECT_EQ(PxWinInetModule(), module);
    const TPxWinInetFunctions& f = PxWinInet();
    for (const void* p : {(const void*)f.InternetOpenA, (const void*)f.InternetCloseHandle,
                          (const void*)f.InternetConnectA, (const void*)f.HttpOpenRequestA,
                          (const void*)f.HttpSendRequestA, (const void*)f.HttpQueryInfoA,
                          (const void*)f.InternetReadFile, (const void*)f.InternetReadFileExA,
                          (const void*)f.InternetQueryOptionA, (const void*)f.InternetSetOptionA,
                          (const void*)f.InternetGetLastResponseInfoA, (const void*)f.FtpOpenFileA})
        EXPECT_NE(p, nullptr);
    EXPECT_EQ(PxIODefaults().LoadWinInet, &PxLoadWinInet);
    EXPECT_EQ(PxIODefaults().UnloadWinInet, &PxUnloadWinInet);
    EXPECT_NE(PxDownloadURLToStreamHook, nullptr);

    PxUnloadWinInet();
    EXPECT_EQ(PxWinInetModule(), nullptr);
    EXPECT_EQ(PxWinInet().InternetOpenA, nullptr);
    classlib::TMemoryStream stream;
    std::wstring type;
    EXPECT_FALSE(PxDownloadURLToStream(L"http://127.0.0.1:1/x", &stream, L"", L"", L"", type, nullptr,
                                       TPxProgressEvent(), nullptr));
    PxLoadWinInet();
    EXPECT_NE(PxWinInet().InternetOpenA, nullptr);
}

TEST_F(WebDownloadLive, DownloadsWithAndWithoutLength)
{
    // Large enough to arrive in several reads.
    std::string body;
    for (int i = 0; i < 150000; ++i)
        body.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
    // A server that pauses between parts makes the reader meet moments
    // without data.
    for (int run = 0; run < 4; ++run) {
        const bool withLength = run % 2 == 0;
        SCOPED_TRACE(run);
        TLoopbackServer server(body, "image/x-test", withLength, run >= 2 ? 15 : 0);
        ASSERT_TRUE(server.Ok());
        classlib::TMemoryStream stream;
        std::wstring type;
        ASSERT_TRUE(PxDownloadURLToStream(server.Url(L"/dir/pic.bin"), &stream, L"", L"", L"", type, nullptr,
                                          TPxProgressEvent(), nullptr));
        EXPECT_EQ(type, L"x-test");
        ASSERT_EQ(stream.GetSize(), static_cast<int64_t>(body.size()));
        EXPECT_EQ(std::memcmp(stream.GetMemory(), body.data(), body.size()), 0);
        EXPECT_EQ(server.LastRequest().rfind("GET /dir/pic.bin HTTP/1.1\r\n", 0), 0u) << server.LastRequest();
    }
}

TEST_F(WebDownloadLive, LoadFromURLReadsTheImage)
{
    const bool existed = PxFormatRegistryExists();
    if (!existed)
        PxBuildFormatRegistry();
    PxInstallBMPFormat();
    {
        TLoopbackServer server(ReadFixture(L"rgb5x3.bmp"), "image/bmp", true);
        ASSERT_TRUE(server.Ok());
        TImgIO io(nullptr);
        io.LoadFromFile(server.Url(L"/rgb5x3.bmp"));
        ASSERT_FALSE(io.AbortFlag);
        TPxBitmap* b = io.GetCurrentBitmap();
        ASSERT_EQ(b->GetWidth(), 5);
        ASSERT_EQ(b->GetHeight(), 3);
        // The top-left pixel of the fixture is pure red.
        TPxRGB p = reinterpret_cast<TPxRGB*>(b->GetScanline(0))[0];
        EXPECT_EQ(p.r, 255);
        EXPECT_EQ(p.g, 0);
        EXPECT_EQ(p.b, 0);

        // Nothing listens at port 1: the load fails cleanly.
        io.LoadFromFile(L"http://127.0.0.1:1/none.bmp");
        EXPECT_TRUE(io.AbortFlag);
    }
    if (!existed)
        PxFreeFormatRegistry();
}

}  // namespace
