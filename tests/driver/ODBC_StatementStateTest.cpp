// The state objects of a statement on their own: a rowset filled as a
// fetch fills it and the cursor moved over it, SQLGetData's piece progress
// through a value read in pieces, and what the end of a parameter exchange
// clears and keeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver/ODBC_StatementState.h"

namespace {

TEST(StatementState, RowsetFollowsAFetchAndTheCursor) {
  std::vector<TItemHeader> items(3);
  TRowsetState rowset;
  rowset.MoveTo(4, &items[2]);
  rowset.SetCurrentRowNumber(9);
  // A rowset of four rows of which three exist, the second with an error.
  rowset.BeginRowset(&items[0], 4);
  EXPECT_EQ(rowset.CurrentItem(), &items[0]) << "the cursor stands on the rowset's first row";
  EXPECT_EQ(rowset.Start(), &items[0]);
  const SQLUSMALLINT statuses[3] = {SQL_ROW_SUCCESS, SQL_ROW_ERROR, SQL_ROW_SUCCESS_WITH_INFO};
  for (std::uint64_t i = 0; i < 3; ++i) {
    rowset.SetItem(i, &items[i]);
    rowset.SetStatus(i, statuses[i]);
    rowset.CountRow(rowset.Entry(i).Status == SQL_ROW_ERROR);
  }
  rowset.SetNoRow(3);
  ASSERT_EQ(rowset.Size(), 4u);
  EXPECT_EQ(rowset.RowsFetched(), 3);
  EXPECT_EQ(rowset.ErrorRows(), 1);
  EXPECT_EQ(rowset.Entry(3).Item, nullptr);
  EXPECT_EQ(rowset.Entry(3).Status, SQL_ROW_NOROW);
  EXPECT_EQ(rowset.Last().Status, SQL_ROW_NOROW);

  // Positioning moves the cursor and leaves the rowset as fetched.
  rowset.MoveTo(1, rowset.Entry(1).Item);
  EXPECT_EQ(rowset.CurrentRow(), 1u);
  EXPECT_EQ(rowset.CurrentItem(), &items[1]);
  rowset.Resize(2);
  EXPECT_EQ(rowset.Entry(1).Status, SQL_ROW_ERROR) << "entries kept keep their status";
  rowset.ClearPosition();
  EXPECT_EQ(rowset.CurrentRow(), 0u);
  EXPECT_EQ(rowset.CurrentItem(), nullptr);
  EXPECT_EQ(rowset.CurrentRowNumber(), 0u);
  EXPECT_EQ(rowset.RowsFetched(), 3) << "the counts stay until the next fetch";

  // A positioned fetch counts its own rows; errors stay the fetch's.
  rowset.ResetRowsFetched();
  rowset.CountRow(false);
  EXPECT_EQ(rowset.RowsFetched(), 1);
  EXPECT_EQ(rowset.ErrorRows(), 1);

  rowset.Clear();
  EXPECT_TRUE(rowset.Empty());
  EXPECT_EQ(rowset.Start(), nullptr);
  EXPECT_EQ(rowset.RowsFetched(), 0);
}

TEST(StatementState, GetDataPiecesAdvanceUntilTheValueEnds) {
  TColumnReadState reads;
  reads.ResetColumns(3);
  EXPECT_FALSE(reads.Conversion(3).Chosen);
  EXPECT_FALSE(reads.ConversionOf(7).Chosen) << "a column past the slots has no conversion";
  // Column 2 of parameter-set row 5, read in pieces of 10, 10 and the last 4.
  reads.StartPiece(5, 2);
  const struct {
    std::int64_t Units;
    bool Done;
    std::int64_t Offset;
  } pieces[] = {{10, false, 10}, {10, false, 20}, {4, true, 24}};
  for (const auto& p : pieces) {
    reads.AdvancePiece(p.Units, p.Done);
    EXPECT_EQ(reads.Piece().Offset, p.Offset);
    EXPECT_EQ(reads.Piece().Done, p.Done);
    EXPECT_EQ(reads.Piece().Column, 2);
    EXPECT_EQ(reads.Piece().Key, 5u);
  }
  // Another column starts from its beginning.
  reads.StartPiece(5, 3);
  EXPECT_EQ(reads.Piece().Offset, 0);
  EXPECT_FALSE(reads.Piece().Done);
  reads.SetPieceDone();
  EXPECT_TRUE(reads.Piece().Done);
  // Describing the columns again forgets the column under way.
  reads.ResetColumns(1);
  EXPECT_EQ(reads.Piece().Column, 0);
  EXPECT_EQ(reads.Piece().Offset, 0);
  EXPECT_FALSE(reads.Piece().Done);
}

TEST(StatementState, EndOfAnExchangeClearsProgressOnly) {
  TParamExchangeState exchange;
  exchange.SetBatch(true);
  exchange.SetParamRow(2);
  EXPECT_EQ(exchange.NextItem(), 1);
  EXPECT_EQ(exchange.NextItem(), 2);
  exchange.SetWritten(7);
  exchange.AddWritten(3);
  EXPECT_EQ(exchange.Written(), 10);
  exchange.AppendPiece("abc", 3);
  EXPECT_EQ(exchange.NextStreamItem(), 1);
  exchange.StartStream();
  exchange.AddStreamRead(40);
  exchange.SetStreamDone(true);

  exchange.ClearProgress();
  EXPECT_EQ(exchange.Item(), 0);
  EXPECT_EQ(exchange.Written(), 0);
  EXPECT_EQ(exchange.StreamItem(), 0);
  EXPECT_EQ(exchange.StreamRead(), 0);
  EXPECT_TRUE(exchange.Batch()) << "the batch mark belongs to the execution";
  EXPECT_EQ(exchange.ParamRow(), 2u);
  EXPECT_TRUE(exchange.StreamDone()) << "the end mark of the returned stream stays";
  EXPECT_EQ(exchange.Pieces().size(), 3u) << "pieces are dropped when the next item starts";

  exchange.StartStream();
  EXPECT_FALSE(exchange.StreamDone());
  exchange.ClearPieces();
  EXPECT_TRUE(exchange.Pieces().empty());
}

}  // namespace
