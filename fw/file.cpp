/*
 * Wraps the Win32 file calls: Open turns flag bits into CreateFileA arguments, and the other
 * methods work on the handle it leaves in m_hFile. Read and Write both advance the file position,
 * which Seek sets.
 */
#include "fw/file.h"

namespace {
// ReadFile and WriteFile take a 32-bit count; a transfer goes in pieces of at most this much, well
// inside it, and large enough that the calls cost nothing beside the bytes.
const size_t kTransferChunk = 1u << 30;
}  // namespace

bool CFile::Open(const char* pszPath, unsigned nOpenFlags) {
    // The old handle goes first: Attach would close it only after CreateFileA had run, and its
    // share mode could refuse a reopening of the same file.
    Close();
    // modeRead is zero and cannot be tested, so it is what remains when neither write bit is set.
    DWORD access = (nOpenFlags & modeReadWrite) ? GENERIC_READ | GENERIC_WRITE
                   : (nOpenFlags & modeWrite)   ? GENERIC_WRITE
                                                : GENERIC_READ;
    DWORD share = (nOpenFlags & shareDenyNone)    ? FILE_SHARE_READ | FILE_SHARE_WRITE
                  : (nOpenFlags & shareDenyWrite) ? FILE_SHARE_READ
                                                  : 0;
    // modeCreateNew is tested first, so combined with modeCreate it still refuses an existing
    // file.
    DWORD disposition = (nOpenFlags & modeCreateNew) ? CREATE_NEW
                        : (nOpenFlags & modeCreate) ? CREATE_ALWAYS
                                                    : OPEN_EXISTING;
    const DWORD attributes = (nOpenFlags & modeTemporary) ? FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE
                                                          : FILE_ATTRIBUTE_NORMAL;
    m_hFile.Attach(CreateFileA(pszPath, access, share, nullptr, disposition, attributes, nullptr));
    return m_hFile.IsValid();
}

bool CFile::Write(const void* pData, size_t nCount) {
    const char* p = (const char*)pData;
    while (nCount > 0) {
        // 2.5 GiB goes as two pieces of 1 GiB and one of 0.5 GiB.
        DWORD chunk = nCount > kTransferChunk ? (DWORD)kTransferChunk : (DWORD)nCount, written = 0;
        if (!WriteFile(m_hFile, p, chunk, &written, nullptr) || written != chunk) return false;
        p += written;
        nCount -= written;
    }
    return true;
}

size_t CFile::Read(void* pData, size_t nCount) {
    size_t total = 0;
    char* p = (char*)pData;
    while (nCount > 0) {
        DWORD chunk = nCount > kTransferChunk ? (DWORD)kTransferChunk : (DWORD)nCount, got = 0;
        // Zero bytes means end of file; a failure also ends the loop, and the bytes read before it
        // are still counted.
        if (!ReadFile(m_hFile, p, chunk, &got, nullptr) || got == 0) break;
        p += got;
        total += got;
        nCount -= got;
    }
    return total;
}

bool CFile::Seek(int64_t nOffset, SeekPosition from) {
    LARGE_INTEGER li;
    li.QuadPart = nOffset;
    return SetFilePointerEx(m_hFile, li, nullptr, (DWORD)from) != 0;
}

uint64_t CFile::GetLength() const {
    LARGE_INTEGER li{};
    // Zero stands for an empty file and for a failed query alike.
    return GetFileSizeEx(m_hFile, &li) ? (uint64_t)li.QuadPart : 0;
}
