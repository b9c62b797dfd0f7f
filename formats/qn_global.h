#pragma once
// The process-wide settings of the slide and codec subsystem: which JPEG 2000
// decoder to use, whether the TIFF writer encodes tiles on threads of its
// own, an object handed to every slide loader, and a set of further values
// that nothing in the system reads. Created on first use with the defaults
// below and kept until the process ends; the system changes none of them, so
// the defaults decide how the subsystem behaves.

#include "codecs/qn_j2k_decoder_kind.h"
#include "core/qn_refcount.h"

#include <cstdint>

// The interface of the settings object, in slot order.
class qn_global_base
{
public:
    virtual ~qn_global_base() = default;

    virtual bool getSpareFlagC() const = 0;
    virtual void setSpareFlagC (bool value) = 0;
    virtual void setSpareValueA (int32_t value) = 0;
    virtual int32_t getSpareValueA() const = 0;
    virtual void setSpareValueB (int32_t value) = 0;
    virtual int32_t getSpareValueB() const = 0;
    virtual void setSpareValueE (int32_t value) = 0;
    virtual int32_t getSpareValueE() const = 0;
    virtual void setEncoderThreadCount (int32_t count) = 0;
    virtual int32_t getEncoderThreadCount() const = 0;
    virtual void setEncoderThreadsEnabled (bool enabled) = 0;
    virtual bool getEncoderThreadsEnabled() const = 0;
    virtual int32_t getJ2kDecoderKind() const = 0;
    virtual void setJ2kDecoderKind (int32_t kind) = 0;
    virtual bool getSpareFlagD() const = 0;
    virtual bool getSpareFlagE() const = 0;
    virtual void setSpareFlagE (bool value) = 0;
    virtual int32_t getProcessorCount() const = 0;
    virtual void setSpareValueF (int32_t value) = 0;
    virtual int32_t getSpareValueF() const = 0;
    virtual void setSpareValueH (int32_t value) = 0;
    virtual int32_t getSpareValueH() const = 0;
    virtual void setSpareValueG (int32_t value) = 0;
    virtual int32_t getSpareValueG() const = 0;
    virtual void setSpareFlagG (bool value) = 0;
    virtual bool getSpareFlagG() const = 0;
    virtual int32_t getSpareValueJ() const = 0;
    virtual void setSpareValueJ (int32_t value) = 0;
    virtual void setSpareValueI (int32_t value) = 0;
    virtual int32_t getSpareValueI() const = 0;
    virtual bool getSpareFlagF() const = 0;
    virtual void setSpareFlagF (bool value) = 0;
    virtual void setSpareValueD (int32_t value) = 0;
    virtual int32_t getSpareValueD() const = 0;
    virtual void setSpareValueC (int32_t value) = 0;
    virtual int32_t getSpareValueC() const = 0;
    virtual void setSpareFlagB (bool value) = 0;
    virtual bool getSpareFlagB() const = 0;
    virtual void setSpareFlagA (bool value) = 0;
    virtual bool getSpareFlagA() const = 0;
    virtual void setSharedObject (qn_refcount* object) = 0;
    // Hands out the held object with one more reference; leaves out untouched when none is held.
    virtual void getSharedObject (qn_ptr<qn_refcount>& out) const = 0;
};

// The settings object. Its fields are written only by setters that nothing
// in the system calls; after creation they are only read.
class qn_global : public qn_global_base, public qn_refcount
{
public:
    // The writer never runs more encoder threads than this.
    static constexpr int32_t maxEncoderThreads = 12;

    qn_global() = default;
    ~qn_global() override;

    bool getSpareFlagC() const override { return spareFlagC; }
    void setSpareFlagC (bool value) override { spareFlagC = value; }
    void setSpareValueA (int32_t value) override { spareValueA = value; }
    int32_t getSpareValueA() const override { return spareValueA; }
    void setSpareValueB (int32_t value) override { spareValueB = value; }
    int32_t getSpareValueB() const override { return spareValueB; }
    void setSpareValueE (int32_t value) override { spareValueE = value; }
    int32_t getSpareValueE() const override { return spareValueE; }
    void setEncoderThreadCount (int32_t count) override;
    int32_t getEncoderThreadCount() const override { return encoderThreadCount; }
    void setEncoderThreadsEnabled (bool enabled) override { encoderThreadsEnabled = enabled; }
    bool getEncoderThreadsEnabled() const override { return encoderThreadsEnabled; }
    int32_t getJ2kDecoderKind() const override { return j2kDecoderKind; }
    void setJ2kDecoderKind (int32_t kind) override;
    bool getSpareFlagD() const override { return spareFlagD; }
    bool getSpareFlagE() const override { return spareFlagE; }
    void setSpareFlagE (bool value) override { spareFlagE = value; }
    int32_t getProcessorCount() const override;
    void setSpareValueF (int32_t value) override { spareValueF = value; }
    int32_t getSpareValueF() const override { return spareValueF; }
    void setSpareValueH (int32_t value) override { spareValueH = value; }
    int32_t getSpareValueH() const override { return spareValueH; }
    void setSpareValueG (int32_t value) override { spareValueG = value; }
    int32_t getSpareValueG() const override { return spareValueG; }
    void setSpareFlagG (bool value) override { spareFlagG = value; }
    bool getSpareFlagG() const override { return spareFlagG; }
    int32_t getSpareValueJ() const override { return spareValueJ; }
    void setSpareValueJ (int32_t value) override { spareValueJ = value; }
    void setSpareValueI (int32_t value) override { spareValueI = value; }
    int32_t getSpareValueI() const override { return spareValueI; }
    bool getSpareFlagF() const override { return spareFlagF; }
    void setSpareFlagF (bool value) override { spareFlagF = value; }
    void setSpareValueD (int32_t value) override { spareValueD = value; }
    int32_t getSpareValueD() const override { return spareValueD; }
    void setSpareValueC (int32_t value) override { spareValueC = value; }
    int32_t getSpareValueC() const override { return spareValueC; }
    void setSpareFlagB (bool value) override { spareFlagB = value; }
    bool getSpareFlagB() const override { return spareFlagB; }
    void setSpareFlagA (bool value) override { spareFlagA = value; }
    bool getSpareFlagA() const override { return spareFlagA; }
    void setSharedObject (qn_refcount* object) override;
    void getSharedObject (qn_ptr<qn_refcount>& out) const override;

private:
    qn_ptr<qn_refcount> sharedObject;
    bool spareFlagA = false;
    bool spareFlagB = false;
    bool spareFlagC = true;
    int32_t spareValueA = 2;
    int32_t spareValueB = 32768;
    int32_t spareValueC = 2;
    int32_t spareValueD = 256;
    int32_t spareValueE = 0;
    int32_t encoderThreadCount = 0;
    bool encoderThreadsEnabled = false;
    bool spareFlagD = false;
    bool spareFlagE = false;
    int32_t j2kDecoderKind = J2kDecoder_BuiltIn;
    int32_t spareValueF = 50;
    int32_t spareValueG = 80;
    int32_t spareValueH = 50;
    int32_t spareValueI = 4;
    bool spareFlagF = true;
    bool spareFlagG = false;
    int32_t spareValueJ = 3;
};

// Hands out the process-wide instance with one reference for the caller,
// creating it with the defaults on first use. A null out does nothing.
void getGlobalSettings (qn_ptr<qn_global>* out);
