/*
 * Checks qn_raw_tile through its factory and accessors. createRawTile yields a tile held once,
 * with no data and compression 0, and allocate zero-fills a byte block and records the tile
 * dimensions. isValid needs both bytes and a nonzero compression. clone gives an independent copy
 * carrying size and compression, even of an empty tile. A refused allocation size must drop
 * whatever block the tile held, and setByteSize only moves the reported size within the allocated
 * block.
 */
#include "core/qn_raw_tile.h"

#include <gtest/gtest.h>

#include <climits>

TEST (RawTile, AllocateValidityAndClone)
{
    qn_ptr<qn_raw_tile> tile;
    ASSERT_TRUE (createRawTile (tile));
    EXPECT_EQ (tile->getReferenceCount(), 1);
    EXPECT_FALSE (tile->isValid());
    EXPECT_EQ (tile->getCompression(), 0);

    ASSERT_TRUE (tile->allocate (100, 256, 256));
    EXPECT_FALSE (tile->isValid()); // no compression yet
    tile->setCompression (7);
    EXPECT_TRUE (tile->isValid());
    int w = 0, h = 0;
    tile->getDimensions (w, h);
    EXPECT_EQ (w, 256);
    EXPECT_EQ (h, 256);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (tile->getData()[i], 0);

    tile->getData()[0] = 42;
    qn_ptr<qn_raw_tile> copy;
    ASSERT_TRUE (tile->clone (copy));
    EXPECT_EQ (copy->getReferenceCount(), 1);
    EXPECT_TRUE (copy->isValid());
    EXPECT_EQ (copy->getByteSize(), 100);
    EXPECT_EQ (copy->getCompression(), 7);
    EXPECT_EQ (copy->getData()[0], 42);
    copy->getData()[0] = 1;
    EXPECT_EQ (tile->getData()[0], 42);

    // A second allocation replaces the bytes.
    ASSERT_TRUE (tile->allocate (10, 8, 8));
    EXPECT_EQ (tile->getByteSize(), 10);
    EXPECT_EQ (tile->getData()[0], 0);
}

TEST (RawTile, RefusedSizesLeaveAnEmptyTile)
{
    // Zero, negative, the most negative int and one past maxByteSize; each run starts from a valid
    // tile, so the checks show that a refused size also clears the old block and the validity.
    for (int size : { 0, -1, INT_MIN, qn_raw_tile::maxByteSize + 1 })
    {
        SCOPED_TRACE (size);
        qn_ptr<qn_raw_tile> tile;
        ASSERT_TRUE (createRawTile (tile));
        ASSERT_TRUE (tile->allocate (16, 4, 4));
        tile->setCompression (5);
        EXPECT_FALSE (tile->allocate (size, 4, 4));
        EXPECT_EQ (tile->getData(), nullptr);
        EXPECT_EQ (tile->getByteSize(), 0);
        EXPECT_FALSE (tile->isValid());
    }
}

TEST (RawTile, ByteSizeStaysWithinTheBlockAndEmptyClones)
{
    qn_ptr<qn_raw_tile> tile;
    ASSERT_TRUE (createRawTile (tile));
    tile->setByteSize (50);
    EXPECT_EQ (tile->getByteSize(), 0);

    ASSERT_TRUE (tile->allocate (100, 1, 1));
    tile->setByteSize (60);
    EXPECT_EQ (tile->getByteSize(), 60);
    // 1000 exceeds the 100-byte block and is clamped to 100; -5 is clamped to 0.
    tile->setByteSize (1000);
    EXPECT_EQ (tile->getByteSize(), 100);
    tile->setByteSize (-5);
    EXPECT_EQ (tile->getByteSize(), 0);

    qn_ptr<qn_raw_tile> empty, copy;
    ASSERT_TRUE (createRawTile (empty));
    empty->setCompression (7);
    ASSERT_TRUE (empty->clone (copy));
    EXPECT_EQ (copy->getData(), nullptr);
    EXPECT_EQ (copy->getByteSize(), 0);
    EXPECT_EQ (copy->getCompression(), 7);
    EXPECT_FALSE (copy->isValid());
}
