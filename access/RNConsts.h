// Named messages of the data-access library (rnconsts.<name>).
//
// Every error text a module of the data-access core, the record store or the
// converters raises by name lives here, so the texts are defined once and
// can be compared exactly. Formats take printf placeholders in the order
// their users document.
#pragma once

namespace RNConsts {

extern const char* const sattributenotfount;
extern const char* const sbadstatementtype;
extern const char* const sbadtableinfoname;
extern const char* const sbadupdatingtable;
extern const char* const sbinarytoolong;
extern const char* const sblobmustbecached;
extern const char* const scannotconverttype;
extern const char* const sconnectionclosed;
extern const char* const sconnectionnotconnected;
extern const char* const sconnectionnotdefined;
extern const char* const sconnectionopen;
extern const char* const sconnectparaminternalerror;
extern const char* const sconnectparamnamemissing;
extern const char* const sconnectparamnameunknown;
extern const char* const sdatatruncated;
extern const char* const sdateencodeerror;
extern const char* const semptysqlstatement;
extern const char* const sencryptionnotsupported;
extern const char* const sfieldnotfound;
extern const char* const sfieldsnotcorresponding;
extern const char* const sfractiontruncated;
extern const char* const sillegalaggregate;
extern const char* const sillegalfilter;
extern const char* const sillegalinternalcalc;
extern const char* const sindexfieldnameswithunidirectional;
extern const char* const sintransaction;
extern const char* const sinvalidbatchoperation;
extern const char* const sinvalidbatchparameters;
extern const char* const sinvalidbinaryvalue;
extern const char* const sinvalidblob;
extern const char* const sinvalidblobvalue;
extern const char* const sinvalidbooleanvalue;
extern const char* const sinvalidconnectparamvalue;
extern const char* const sinvaliddatamapping;
extern const char* const sinvaliddatetimevalue;
extern const char* const sinvaliddblength;
extern const char* const sinvaliddbscale;
extern const char* const sinvalidguidvalue;
extern const char* const sinvalidindex;
extern const char* const sinvalidintegervalue;
extern const char* const sinvalidintervalvalue;
extern const char* const sinvalidnumericvalue;
extern const char* const sinvalidsharedobject;
extern const char* const sinvalidsqltimestampvalue;
extern const char* const sinvalidvaluescale;
extern const char* const sneedblobtype;
extern const char* const snoconnectionsintransaction;
extern const char* const snodatatofetch;
extern const char* const snokeyfields;
extern const char* const snotdefineddbtype;
extern const char* const snotintransaction;
extern const char* const snumericoverflow;
extern const char* const sonlyselectallowed;
extern const char* const sopeningwascanceled;
extern const char* const soperationnotsupported;
extern const char* const srecordnotfound;
extern const char* const sstringtoolong;
extern const char* const stablenamenotdefined;
extern const char* const sunknowndatatype;
extern const char* const sunknownsmartfetchmode;
extern const char* const sunsupporteddbtype;
extern const char* const sunsupportedisolationlevel;
extern const char* const sunsupportedmetadatakind;
extern const char* const svalueoutofrange;
extern const char* const svaluetoolong;

// Texts of the connection-string key conversions and of a segment without "=".
extern const char* const sconnectparamvaluemissing;
extern const char* const svaluecantbeempty;
extern const char* const svaluecantbenull;
extern const char* const svaluecantbeunknown;
extern const char* const scantconverttoordinal;
extern const char* const scantconverttoboolean;
extern const char* const scantconverttoenum;
extern const char* const sunknownparamtype;

// A fetched encrypted value whose decryption reported an error (the field
// name for %s).
extern const char* const sdecryptionfailed;

// The smart fetch refuses a statement that limits its rows (the owner then
// fetches it plainly).
extern const char* const ssmartfetchrowlimit;
// Column discovery and loading of a bulk loader.
extern const char* const sinvalidcolumnnumber;
extern const char* const sinvalidrownumber;
extern const char* const sputcolumndatanotallowed;
extern const char* const sinvalidcolumnname;

}  // namespace RNConsts
