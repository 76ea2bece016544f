/*
 * Gives platform errors one base class to catch, with file and archive errors below it that carry
 * a cause code. The text from what() is fixed per class; the details are in the fields.
 */
#pragma once
// Platform exceptions, thrown by value and caught by reference.
#include <string>

#include "PxCoreExport.h"

class PXCORE_API CException {
public:
    virtual ~CException();
    virtual const char* what() const { return "platform error"; }
};

class PXCORE_API CFileException : public CException {
public:
    enum Cause {
        none = 0,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile
    };

    CFileException(int cause = none, int osError = 0, std::string fileName = {})
        : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName))
    {}
    const char* what() const override { return "file error"; }

    int m_cause;
    // The errno value behind m_cause. CMemFile raises diskFull and badSeek with 0 here.
    int m_lOsError;
    std::string m_strFileName;
};

class PXCORE_API CArchiveException : public CException {
public:
    // Numbered separately from CFileException::Cause: endOfFile is 3 here but 14 there.
    enum Cause { none = 0, genericException, readOnly, endOfFile, writeOnly, badIndex, badClass, badSchema };

    explicit CArchiveException(int cause = none) : m_cause(cause) {}
    const char* what() const override { return "archive error"; }

    int m_cause;
};
