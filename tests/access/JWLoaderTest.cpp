// Tests of the bulk loader with the in-memory provider: column discovery,
// the INSERT text (the table name as a quoted identifier), the order of
// values, rows sent and counted, properties.
#include <gtest/gtest.h>

#include "TestProvider.h"
#include "access/JWLoader.h"

namespace {

// A command that writes each execution's parameter values as a row.
class TLoadCommand : public TTestCommand {
 public:
  // Stands in for the server. The throw comes before anything is recorded, so a refused row never
  // shows up in Sent, and Sent.size() counts successful executions only.
  void Execute() override {
    TTestRow row;
    for (int i = 0; i < Params.Count(); ++i) row.push_back(Params.Items(i)->GetValue());
    // The checks run in this order because row[0] needs a non-empty row, and AsString() is
    // compared only for a string, so integer IDs pass through.
    if (!row.empty() && row[0].IsStr() && row[0].AsString() == "FAIL") throw EJWError(335544347, "validation error");
    Sent.push_back(row);
    SentSQL = SQL;
  }
  std::vector<TTestRow> Sent;
  std::string SentSQL;
};

// Replaces only the command the loader works with. Column discovery and row handling remain those
// of TJWSimpleLoader.
class TTestLoader : public TJWSimpleLoader {
 public:
  std::unique_ptr<TJWCommand> CreateCommand() override { return std::make_unique<TLoadCommand>(); }
  // The static_cast is valid only because CreateCommand above returns a TLoadCommand. Change both
  // together.
  TLoadCommand& Cmd() { return static_cast<TLoadCommand&>(*Command); }
};

// The record sets the loader opens for column discovery, and their SQL.
std::vector<std::string>& DiscoverySQL() {
  // One log serves the whole test program, so a test that inspects it must clear it first.
  static std::vector<std::string> log;
  return log;
}

class TDiscoveryRecordSet : public TTableRecordSet {
 public:
  // Sets the table on the command directly, so discovery finds these three columns whatever name
  // the SELECT contains.
  void Init() override {
    TTableRecordSet::Init();
    auto table = std::make_shared<TMemTable>();
    table->Columns = {{"ID", dtInt32, 0}, {"Name", dtString, 20}, {"AMOUNT", dtBCD, 0}};
    TableCmd().Table = table;
  }
  void InternalInitFieldDescs() override {
    // Logged before the base call, so the text is kept even if describing the fields fails.
    DiscoverySQL().push_back(GetCommand()->GetSQL());
    TTableRecordSet::InternalInitFieldDescs();
    // The base call must have filled Fields by now. The last one is AMOUNT, which gets a length
    // and scale here that the loader has to carry over to its column.
    auto* amount = static_cast<TJWFieldDesc*>(Fields->GetItem(Fields->GetCount() - 1));
    amount->Length = 18;
    amount->Scale = 4;
  }
};

class TDiscoveryClass : public TJWRecordSetClass {
 public:
  std::unique_ptr<TJWRecordSet> Create() const override { return TJWRecordSet::New<TDiscoveryRecordSet>(); }
};

// Members are destroyed in reverse order, so the loader goes before the connection it points to.
struct TLoaderFixture {
  TLoaderFixture() {
    // Must be set before CreateColumns runs, as this is how the loader's discovery query ends up
    // in TDiscoveryRecordSet.
    Connection->RecordSetClass = &Class;
    Loader->SetConnection(Connection.get());
    Loader->SetTransaction(Connection->GetInternalTransaction());
  }
  std::unique_ptr<TTestConnection> Connection = NewTestConnection();
  TDiscoveryClass Class;
  std::unique_ptr<TTestLoader> Loader = TJWSimpleLoader::New<TTestLoader>();
};

}  // namespace

TEST(JWLoader, ColumnsComeFromTheTable) {
  TLoaderFixture fx;
  // The space and semicolon make this impossible as a plain identifier. It must come out as one
  // quoted name, not as a second statement.
  fx.Loader->SetTableName("Orders; DROP TABLE X");
  DiscoverySQL().clear();
  fx.Loader->CreateColumns();
  // The caller's table name is an identifier, never raw SQL.
  ASSERT_FALSE(DiscoverySQL().empty());
  // WHERE 1=0 matches no row, so the query yields the column descriptions without reading data.
  EXPECT_EQ(DiscoverySQL().back(), "SELECT * FROM \"Orders; DROP TABLE X\" WHERE 1=0");
  TJWLoaderColumns& columns = fx.Loader->GetColumns();
  ASSERT_EQ(columns.GetCount(), 3);
  // The lookup ignores case: "name" finds "Name", the second column, at zero-based index 1.
  EXPECT_EQ(columns.IndexOf("name"), 1);
  // The precision comes from the field's Length, set to 18 in InternalInitFieldDescs.
  EXPECT_EQ(columns.ColumnByName("AMOUNT")->Precision, 18);
  EXPECT_EQ(columns.ColumnByName("AMOUNT")->Scale, 4);
  EXPECT_EQ(columns.ColumnByName("Name")->Size, 20);
  EXPECT_EQ(columns.ColumnByName("Name")->DataSize, 23);
  EXPECT_EQ(MessageOf<Exception>([&] { columns.ColumnByName("X"); }), "Invalid column name");
}

TEST(JWLoader, RowsAreSentInOrderAndCounted) {
  TLoaderFixture fx;
  // A name that is already quoted goes into the INSERT as given and is not quoted a second time.
  fx.Loader->SetTableName("\"Orders\"");
  fx.Loader->CreateColumns();
  fx.Loader->Prepare();
  // The connection's dialect keeps mixed-case names as they are.
  EXPECT_EQ(fx.Loader->Cmd().GetSQL(), "INSERT INTO \"Orders\"(ID,Name,AMOUNT) VALUES (?,?,?)");
  const int rows = 1000;
  for (int r = 1; r <= rows; ++r) {
    // Columns count from 0 but rows from 1.
    fx.Loader->PutColumnData(0, r, Variant(r));
    fx.Loader->PutColumnData(1, r, Variant("n" + std::to_string(r)));
    fx.Loader->PutColumnData(2, r, Variant(r * 2));
    // Row r - 1 went out when the first value of row r arrived.
    ASSERT_EQ(fx.Loader->GetLoadedRows(), r - 1);
  }
  // No later row arrives to push out row 1000, so without this call it would stay pending and the
  // count would stop at 999.
  fx.Loader->Flush();
  EXPECT_EQ(fx.Loader->GetLoadedRows(), rows);
  ASSERT_EQ(fx.Loader->Cmd().Sent.size(), std::size_t(rows));
  // Sent counts from 0, so index 41 is row 42, and its second value is "n42".
  EXPECT_EQ(fx.Loader->Cmd().Sent[41][1].AsString(), "n42");
  // With no row pending, a second Flush sends nothing; otherwise the last row would be inserted
  // twice.
  fx.Loader->Flush();
  EXPECT_EQ(fx.Loader->Cmd().Sent.size(), std::size_t(rows));
  fx.Loader->Finish();
  EXPECT_EQ(fx.Loader->Cmd().GetParams().GetCount(), 0);
}

TEST(JWLoader, ValuesOutOfOrderAreRefused) {
  TLoaderFixture fx;
  fx.Loader->SetTableName("T");
  // Before CreateColumns the column list is empty, so even column 0 is out of range.
  EXPECT_EQ(MessageOf<Exception>([&] { fx.Loader->PutColumnData(0, 1, Variant(1)); }), "Invalid column number");
  fx.Loader->CreateColumns();
  // The columns exist now, but Prepare has not run, and the error changes accordingly.
  EXPECT_EQ(MessageOf<Exception>([&] { fx.Loader->PutColumnData(0, 1, Variant(1)); }),
            "The PutColumnData method must be called from the OnPutData event only");
  fx.Loader->Prepare();
  // The first row must be 1; starting at 2 would leave a gap.
  EXPECT_EQ(MessageOf<Exception>([&] { fx.Loader->PutColumnData(0, 2, Variant(1)); }), "Invalid row number");
  EXPECT_EQ(MessageOf<Exception>([&] { fx.Loader->PutColumnData(3, 1, Variant(1)); }), "Invalid column number");
  EXPECT_EQ(MessageOf<Exception>([&] { fx.Loader->PutColumnData(-1, 1, Variant(1)); }), "Invalid column number");
  fx.Loader->PutColumnData(0, 1, Variant(1));
  // Starting row 2 sends row 1, although its columns 1 and 2 were never given a value.
  fx.Loader->PutColumnData(0, 2, Variant(2));
  // Row 2 is current: row 1 has already been sent and cannot be reopened, and row 4 would skip row
  // 3.
  EXPECT_EQ(MessageOf<Exception>([&] { fx.Loader->PutColumnData(0, 1, Variant(3)); }), "Invalid row number");
  EXPECT_EQ(MessageOf<Exception>([&] { fx.Loader->PutColumnData(0, 4, Variant(3)); }), "Invalid row number");
  // Only the start of row 2 sent anything. The refused calls neither executed the command nor
  // changed the count.
  EXPECT_EQ(fx.Loader->GetLoadedRows(), 1);
  EXPECT_EQ(fx.Loader->Cmd().Sent.size(), 1u);
}

TEST(JWLoader, AServerErrorLeavesTheRowPending) {
  TLoaderFixture fx;
  fx.Loader->SetTableName("T");
  fx.Loader->CreateColumns();
  fx.Loader->Prepare();
  // Storing the value does not execute the command, so the error appears only at Flush.
  fx.Loader->PutColumnData(0, 1, Variant(std::string("FAIL")));
  EXPECT_THROW(fx.Loader->Flush(), EJWError);
  // A row is counted only after its execution succeeds, and its values stay in the parameters
  // after a failure.
  EXPECT_EQ(fx.Loader->GetLoadedRows(), 0);
  EXPECT_EQ(fx.Loader->Cmd().GetParams().GetItem(0)->GetValue().AsString(), "FAIL");
}

TEST(JWLoader, PropertiesAndTableName) {
  TLoaderFixture fx;
  EXPECT_EQ(MessageOf<Exception>([&] { fx.Loader->Prepare(); }), "TableName must be defined");
  // A name of blanks only counts as undefined, just like one that was never set.
  fx.Loader->SetTableName("   ");
  EXPECT_EQ(MessageOf<Exception>([&] { fx.Loader->CreateColumns(); }), "TableName must be defined");
  fx.Loader->SetTableName("orders");
  fx.Loader->CreateColumns();
  // Set after CreateColumns and before Prepare, which builds the INSERT text. It quotes the column
  // names, while the table name stays as the caller wrote it.
  fx.Loader->SetProp(JWProps::prQuoteNames, Variant(true));
  fx.Loader->Prepare();
  EXPECT_EQ(fx.Loader->Cmd().GetSQL(), "INSERT INTO orders(\"ID\",\"Name\",\"AMOUNT\") VALUES (?,?,?)");
  // With clearing switched off, the value 5 is still in the parameter after the row was sent.
  fx.Loader->SetProp(JWProps::prClearParamValues, Variant(false));
  fx.Loader->PutColumnData(0, 1, Variant(5));
  fx.Loader->Flush();
  EXPECT_EQ(fx.Loader->Cmd().GetParams().GetItem(0)->GetValue().AsInteger(), 5);
  Variant v;
  fx.Loader->GetProp(JWProps::prQuoteNames, v);
  EXPECT_TRUE(v.AsBoolean());
  // An unknown property number fails an assertion whose message is that number.
  EXPECT_EQ(MessageOf<EAssertionFailed>([&] { fx.Loader->SetProp(12, Variant(true)); }), "12");
}
