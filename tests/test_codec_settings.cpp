/*
 * Tests the process-wide codec settings handed out by getGlobalSettings, and the rules a settings
 * object keeps. Each call fills an out pointer with the one shared instance and adds a reference
 * for the caller; that instance must keep its defaults, so the tests that change values build
 * private instances with new instead. The remaining tests cover the encoder thread cap, which JPEG
 * 2000 decoder kinds are accepted and what each refusal prints, and how references to the held
 * shared object stay balanced as it is set, replaced, cleared and released with the settings.
 */
#include "formats/qn_global.h"

#include "support/StderrCapture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
    // Turns the out-parameter call into a returned pointer that owns the reference the call handed
    // out.
    qn_ptr<qn_global> settings()
    {
        qn_ptr<qn_global> g;
        getGlobalSettings (&g);
        return g;
    }
}

TEST (CodecSettings, OneInstanceHandedOutWithOneReferencePerCaller)
{
    getGlobalSettings (nullptr);  // nothing happens

    qn_ptr<qn_global> a;
    getGlobalSettings (&a);
    ASSERT_NE (a, nullptr);
    const int held = a->getReferenceCount();
    EXPECT_GE (held, 2);  // the process-wide reference and ours

    qn_ptr<qn_global> b;
    getGlobalSettings (&b);
    EXPECT_EQ (a.get(), b.get());
    // A second call yields the same object and one more reference, and dropping that pointer gives
    // the reference back.
    EXPECT_EQ (a->getReferenceCount(), held + 1);
    b.reset();
    EXPECT_EQ (a->getReferenceCount(), held);

    // First use from several threads at once still makes one instance.
    std::vector<qn_global*> seen (8, nullptr);
    std::vector<std::thread> threads;
    // Eight threads race on first use. Each keeps only the raw pointer, because the temporary from
    // settings() releases its reference at the end of the statement while a still holds the
    // instance.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&seen, i] { seen[i] = settings().get(); });
    for (auto& t : threads)
        t.join();
    for (auto* p : seen)
        EXPECT_EQ (p, a.get());
}

TEST (CodecSettings, DefaultsThatDecideTheSubsystem)
{
    const auto g = settings();
    EXPECT_EQ (g->getJ2kDecoderKind(), J2kDecoder_BuiltIn);
    EXPECT_EQ (g->getEncoderThreadCount(), 0);
    EXPECT_FALSE (g->getEncoderThreadsEnabled());
    qn_ptr<qn_refcount> shared;
    g->getSharedObject (shared);
    EXPECT_EQ (shared, nullptr);
    EXPECT_GE (g->getProcessorCount(), 1);
    // hardware_concurrency may report 0, so clamping it to at least 1 matches a processor count
    // that is never below one.
    EXPECT_EQ (g->getProcessorCount(), int32_t (std::max (1u, std::thread::hardware_concurrency())));

    // The values nothing reads keep their defaults too.
    EXPECT_FALSE (g->getSpareFlagA());
    EXPECT_FALSE (g->getSpareFlagB());
    EXPECT_TRUE (g->getSpareFlagC());
    EXPECT_FALSE (g->getSpareFlagD());
    EXPECT_FALSE (g->getSpareFlagE());
    EXPECT_TRUE (g->getSpareFlagF());
    EXPECT_FALSE (g->getSpareFlagG());
    EXPECT_EQ (g->getSpareValueA(), 2);
    EXPECT_EQ (g->getSpareValueB(), 32768);
    EXPECT_EQ (g->getSpareValueC(), 2);
    EXPECT_EQ (g->getSpareValueD(), 256);
    EXPECT_EQ (g->getSpareValueE(), 0);
    EXPECT_EQ (g->getSpareValueF(), 50);
    EXPECT_EQ (g->getSpareValueG(), 80);
    EXPECT_EQ (g->getSpareValueH(), 50);
    EXPECT_EQ (g->getSpareValueI(), 4);
    EXPECT_EQ (g->getSpareValueJ(), 3);
}

TEST (CodecSettings, EncoderThreadCountIsCappedAtTwelve)
{
    // A private instance: the process-wide one keeps its defaults for the other tests.
    qn_ptr<qn_global> g (new qn_global());
    // Values above twelve (20, 13) are stored as 12, while 12, 5 and 0 pass unchanged. Streaming
    // asked names the failing input.
    for (auto [asked, stored] : { std::pair { 20, 12 }, { 5, 5 }, { 12, 12 }, { 13, 12 }, { 0, 0 } })
    {
        g->setEncoderThreadCount (asked);
        EXPECT_EQ (g->getEncoderThreadCount(), stored) << asked;
    }
}

TEST (CodecSettings, OnlyTheBuiltInJpeg2000DecoderCanBeChosen)
{
    qn_ptr<qn_global> g (new qn_global());
    struct Case { int32_t kind; const char* message; };
    // Kinds 1 and 2 name a decoder that is not available, any other nonzero kind gets the generic
    // message, and 0 prints nothing. In every case the stored kind stays 0.
    const Case cases[] = {
        { 1, "JASPER JPEG2000 decoder not available\n" },
        { 2, "OpenJPEG JPEG2000 decoder not available\n" },
        { 7, "Unsupported J2K decoder\n" },
        { -1, "Unsupported J2K decoder\n" },
        { 0, "" },
    };
    for (const auto& c : cases)
    {
        const std::string err = captureStderr ([&] { g->setJ2kDecoderKind (c.kind); });
        EXPECT_EQ (err, c.message) << c.kind;
        EXPECT_EQ (g->getJ2kDecoderKind(), 0) << c.kind;
    }
}

TEST (CodecSettings, SharedObjectReferencesBalance)
{
    qn_ptr<qn_global> g (new qn_global());
    qn_ptr<qn_refcount> first (new qn_refcount());
    qn_ptr<qn_refcount> second (new qn_refcount());

    qn_ptr<qn_refcount> untouched (second);
    // Pre-filling out with second shows that, when nothing is held, the call leaves out as it was
    // instead of clearing it.
    g->getSharedObject (untouched);  // nothing held: out stays as it was
    EXPECT_EQ (untouched, second);
    untouched.reset();

    g->setSharedObject (first.get());
    // Two references: the test's pointer and the one the settings now hold.
    EXPECT_EQ (first->getReferenceCount(), 2);
    g->setSharedObject (first.get());  // the same object again
    EXPECT_EQ (first->getReferenceCount(), 2);
    {
        qn_ptr<qn_refcount> out;
        g->getSharedObject (out);
        EXPECT_EQ (out, first);
        EXPECT_EQ (first->getReferenceCount(), 3);
    }
    EXPECT_EQ (first->getReferenceCount(), 2);

    g->setSharedObject (second.get());
    // Replacing the held object releases the settings' reference to the old one.
    EXPECT_EQ (first->getReferenceCount(), 1);
    EXPECT_EQ (second->getReferenceCount(), 2);
    g->setSharedObject (nullptr);
    EXPECT_EQ (second->getReferenceCount(), 1);

    g->setSharedObject (first.get());
    EXPECT_EQ (first->getReferenceCount(), 2);
    // Destroying the settings releases the object they held.
    g.reset();  // the settings' reference goes with them
    EXPECT_EQ (first->getReferenceCount(), 1);
}
