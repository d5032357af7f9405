// Tests of the numeric-structure and bit converters, run through the
// registered pairs. Expected values of the table were computed with Python's
// decimal module (exact text, truncated whole value, parsed magnitude).
#include <gtest/gtest.h>

#include <cfloat>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "memdata/Blob.h"
#include "memdata/SharedObject.h"
#include "rtl/Bcd.h"
#include "tests/odbc_firebird/ODBCConverterHarness.h"

using ODBCConverterHarness::HexMagnitude;
using ODBCConverterHarness::NumericOf;
using ODBCConverterHarness::TCall;

namespace {

// Each row gives a numeric structure and the expected results of converting it to text and to a
// whole number, and of parsing its text back. The double result needs no field, because the test
// derives it from Text. Row {3, 1, 0, "1e0", "-48.0", ...} reads as magnitude 0x1e0 = 480, one
// decimal, negative.
struct TNumericRow {
  // The value is the magnitude times 10 to the power of minus Scale. Sign is 1 for a positive
  // value and 0 for a negative one, so a row that looks as if it had "no sign" is a negative
  // number.
  int Precision, Scale, Sign;
  // Hex digits of the unscaled integer, highest digit first and without leading zeros, the same
  // form that HexMagnitude gives back.
  const char* Magnitude;
  // Exact decimal text, which keeps the zeros the scale asks for: 480 with scale 1 is "-48.0", not
  // "-48". It is the expected output of one conversion and the input of the parse and of strtod.
  const char* Text;
  // Equal to Scale except in the rows with scale -2, where it is 0. There the text "500" is read
  // as 500 with no decimals, so Parsed is 1f4 although the row's own magnitude is 5.
  int ParseScale;
  // Compared only when ParseStatus is csSuccess; the "0" in the failing rows is a filler.
  const char* Parsed;
  // The parse asks for precision 38. It fails for the scale -2 rows of precision 37 and 38, whose
  // texts have 39 and 40 digits, and for the row that asks for 39 decimals.
  TConvertStatus ParseStatus;
  // Cut towards zero, so -4.1 gives -4 and 0.05 gives 0. It is also 0 where the value is outside
  // the signed 64-bit range, as in the scale -2 rows from precision 18 on.
  long long Whole;
  // A fraction counts as truncated only when a non-zero digit is lost: -48.0 is csSuccess, while
  // -4.1 is csFractionTruncated.
  TConvertStatus WholeStatus;
};

// Precision 1..38; scales -2, p/2 and p+1; a random p-digit magnitude each.
const TNumericRow NumericRows[] = {
    {1, -2, 1, "5", "500", 0, "1f4", csSuccess, 500LL, csSuccess},
    {1, 0, 0, "5", "-5", 0, "5", csSuccess, -5LL, csSuccess},
    {1, 2, 1, "5", "0.05", 2, "5", csSuccess, 0LL, csFractionTruncated},
    {2, -2, 0, "29", "-4100", 0, "1004", csSuccess, -4100LL, csSuccess},
    {2, 1, 0, "29", "-4.1", 1, "29", csSuccess, -4LL, csFractionTruncated},
    {2, 3, 0, "29", "-0.041", 3, "29", csSuccess, 0LL, csFractionTruncated},
    {3, -2, 1, "1e0", "48000", 0, "bb80", csSuccess, 48000LL, csSuccess},
    {3, 1, 0, "1e0", "-48.0", 1, "1e0", csSuccess, -48LL, csSuccess},
    {3, 4, 1, "1e0", "0.0480", 4, "1e0", csSuccess, 0LL, csFractionTruncated},
    {4, -2, 0, "26b4", "-990800", 0, "f1e50", csSuccess, -990800LL, csSuccess},
    {4, 2, 0, "26b4", "-99.08", 2, "26b4", csSuccess, -99LL, csFractionTruncated},
    {4, 5, 0, "26b4", "-0.09908", 5, "26b4", csSuccess, 0LL, csFractionTruncated},
    {5, -2, 1, "9607", "3840700", 0, "3a9abc", csSuccess, 3840700LL, csSuccess},
    {5, 2, 1, "9607", "384.07", 2, "9607", csSuccess, 384LL, csFractionTruncated},
    {5, 6, 0, "9607", "-0.038407", 6, "9607", csSuccess, 0LL, csFractionTruncated},
    {6, -2, 1, "dc709", "90292100", 0, "561bf84", csSuccess, 90292100LL, csSuccess},
    {6, 3, 0, "dc709", "-902.921", 3, "dc709", csSuccess, -902LL, csFractionTruncated},
    {6, 7, 0, "dc709", "-0.0902921", 7, "dc709", csSuccess, 0LL, csFractionTruncated},
    {7, -2, 1, "32c882", "332813000", 0, "13d652c8", csSuccess, 332813000LL, csSuccess},
    {7, 3, 0, "32c882", "-3328.130", 3, "32c882", csSuccess, -3328LL, csFractionTruncated},
    {7, 8, 0, "32c882", "-0.03328130", 8, "32c882", csSuccess, 0LL, csFractionTruncated},
    {8, -2, 0, "9c3909", "-1023821700", 0, "3d064784", csSuccess, -1023821700LL, csSuccess},
    {8, 4, 0, "9c3909", "-1023.8217", 4, "9c3909", csSuccess, -1023LL, csFractionTruncated},
    {8, 9, 0, "9c3909", "-0.010238217", 9, "9c3909", csSuccess, 0LL, csFractionTruncated},
    {9, -2, 0, "10934556", "-27808699800", 0, "679871598", csSuccess, -27808699800LL, csSuccess},
    {9, 4, 1, "10934556", "27808.6998", 4, "10934556", csSuccess, 27808LL, csFractionTruncated},
    {9, 10, 1, "10934556", "0.0278086998", 10, "10934556", csSuccess, 0LL, csFractionTruncated},
    {10, -2, 0, "131be35f2", "-512951653000", 0, "776e4d1288", csSuccess, -512951653000LL, csSuccess},
    {10, 5, 0, "131be35f2", "-51295.16530", 5, "131be35f2", csSuccess, -51295LL, csFractionTruncated},
    {10, 11, 0, "131be35f2", "-0.05129516530", 11, "131be35f2", csSuccess, 0LL, csFractionTruncated},
    {11, -2, 1, "f38d82532", "6537819883400", 0, "5f2346e8788", csSuccess, 6537819883400LL, csSuccess},
    {11, 5, 0, "f38d82532", "-653781.98834", 5, "f38d82532", csSuccess, -653781LL, csFractionTruncated},
    {11, 12, 1, "f38d82532", "0.065378198834", 12, "f38d82532", csSuccess, 0LL, csFractionTruncated},
    {12, -2, 0, "41b2ae3b91", "-28217063720100", 0, "19a9cc0f44a4", csSuccess, -28217063720100LL, csSuccess},
    {12, 6, 1, "41b2ae3b91", "282170.637201", 6, "41b2ae3b91", csSuccess, 282170LL, csFractionTruncated},
    {12, 13, 0, "41b2ae3b91", "-0.0282170637201", 13, "41b2ae3b91", csSuccess, 0LL, csFractionTruncated},
    {13, -2, 0, "5bb29997a69", "-630141494743300", 0, "23d1c3ff3d104", csSuccess, -630141494743300LL, csSuccess},
    {13, 6, 1, "5bb29997a69", "6301414.947433", 6, "5bb29997a69", csSuccess, 6301414LL, csFractionTruncated},
    {13, 14, 0, "5bb29997a69", "-0.06301414947433", 14, "5bb29997a69", csSuccess, 0LL, csFractionTruncated},
    {14, -2, 1, "36949dcc0727", "6001193045379900", 0, "15520da3b2cb3c", csSuccess, 6001193045379900LL, csSuccess},
    {14, 7, 1, "36949dcc0727", "6001193.0453799", 7, "36949dcc0727", csSuccess, 6001193LL, csFractionTruncated},
    {14, 15, 1, "36949dcc0727", "0.060011930453799", 15, "36949dcc0727", csSuccess, 0LL, csFractionTruncated},
    {15, -2, 1, "247b73fc78c86", "64180232805082200", 0, "e40394e9f2e458", csSuccess, 64180232805082200LL, csSuccess},
    {15, 7, 0, "247b73fc78c86", "-64180232.8050822", 7, "247b73fc78c86", csSuccess, -64180232LL, csFractionTruncated},
    {15, 16, 0, "247b73fc78c86", "-0.0641802328050822", 16, "247b73fc78c86", csSuccess, 0LL, csFractionTruncated},
    {16, -2, 0, "22c181e65ba1fe", "-978291286786918200", 0, "d9396bdfbcb4738", csSuccess, -978291286786918200LL, csSuccess},
    {16, 8, 1, "22c181e65ba1fe", "97829128.67869182", 8, "22c181e65ba1fe", csSuccess, 97829128LL, csFractionTruncated},
    {16, 17, 1, "22c181e65ba1fe", "0.09782912867869182", 17, "22c181e65ba1fe", csSuccess, 0LL, csFractionTruncated},
    {17, -2, 1, "13ca61d746112e8", "8912873807734858400", 0, "7bb0e38175eb62a0", csSuccess, 8912873807734858400LL, csSuccess},
    {17, 8, 1, "13ca61d746112e8", "891287380.77348584", 8, "13ca61d746112e8", csSuccess, 891287380LL, csFractionTruncated},
    {17, 18, 1, "13ca61d746112e8", "0.089128738077348584", 18, "13ca61d746112e8", csSuccess, 0LL, csFractionTruncated},
    {18, -2, 0, "8a208055fdcf615", "-62206851770672488500", 0, "35f4b221972502034", csSuccess, 0LL, csValueOutOfRange},
    {18, 9, 0, "8a208055fdcf615", "-622068517.706724885", 9, "8a208055fdcf615", csSuccess, -622068517LL, csFractionTruncated},
    {18, 19, 0, "8a208055fdcf615", "-0.0622068517706724885", 19, "8a208055fdcf615", csSuccess, 0LL, csFractionTruncated},
    {19, -2, 0, "6e9caf3cc5dc2196", "-797043811609137192600", 0, "2b353473bd49fd1e98", csSuccess, 0LL, csValueOutOfRange},
    {19, 9, 1, "6e9caf3cc5dc2196", "7970438116.091371926", 9, "6e9caf3cc5dc2196", csSuccess, 7970438116LL, csFractionTruncated},
    {19, 20, 1, "6e9caf3cc5dc2196", "0.07970438116091371926", 20, "6e9caf3cc5dc2196", csSuccess, 0LL, csFractionTruncated},
    {20, -2, 1, "4a6707d5900655274", "8578019992373803890000", 0, "1d103f0f6c427943550", csSuccess, 0LL, csValueOutOfRange},
    {20, 10, 1, "4a6707d5900655274", "8578019992.3738038900", 10, "4a6707d5900655274", csSuccess, 8578019992LL, csFractionTruncated},
    {20, 21, 0, "4a6707d5900655274", "-0.085780199923738038900", 21, "4a6707d5900655274", csSuccess, 0LL, csFractionTruncated},
    {21, -2, 1, "1aa12689217a67905e", "49122746538255027823800", 0, "a66f30d9113d07464b8", csSuccess, 0LL, csValueOutOfRange},
    {21, 10, 0, "1aa12689217a67905e", "-49122746538.2550278238", 10, "1aa12689217a67905e", csSuccess, -49122746538LL, csFractionTruncated},
    {21, 22, 1, "1aa12689217a67905e", "0.0491227465382550278238", 22, "1aa12689217a67905e", csSuccess, 0LL, csFractionTruncated},
    {22, -2, 0, "19e2261e4ca2532ba03", "-763942955934264346061100", 0, "a1c56e3d5ef687d0a92c", csSuccess, 0LL, csValueOutOfRange},
    {22, 11, 1, "19e2261e4ca2532ba03", "76394295593.42643460611", 11, "19e2261e4ca2532ba03", csSuccess, 76394295593LL, csFractionTruncated},
    {22, 23, 1, "19e2261e4ca2532ba03", "0.07639429559342643460611", 23, "19e2261e4ca2532ba03", csSuccess, 0LL, csFractionTruncated},
    {23, -2, 1, "6e1ba572190c644ab1e", "3249814355152223421519800", 0, "2b02cca091c8d72d2d7b8", csSuccess, 0LL, csValueOutOfRange},
    {23, 11, 1, "6e1ba572190c644ab1e", "324981435515.22234215198", 11, "6e1ba572190c644ab1e", csSuccess, 324981435515LL, csFractionTruncated},
    {23, 24, 0, "6e1ba572190c644ab1e", "-0.032498143551522234215198", 24, "6e1ba572190c644ab1e", csSuccess, 0LL, csFractionTruncated},
    {24, -2, 1, "29e60f35cb88aeda5cd2", "19786087294048089475400200", 0, "105dddf10381644d4c4208", csSuccess, 0LL, csValueOutOfRange},
    {24, 12, 0, "29e60f35cb88aeda5cd2", "-197860872940.480894754002", 12, "29e60f35cb88aeda5cd2", csSuccess, -197860872940LL, csFractionTruncated},
    {24, 25, 0, "29e60f35cb88aeda5cd2", "-0.0197860872940480894754002", 25, "29e60f35cb88aeda5cd2", csSuccess, 0LL, csFractionTruncated},
    {25, -2, 1, "393edb3dc93ed5e953dc2", "432535017056766990308089800", 0, "165c8da4229c8b8f24c1fc8", csSuccess, 0LL, csValueOutOfRange},
    {25, 12, 1, "393edb3dc93ed5e953dc2", "4325350170567.669903080898", 12, "393edb3dc93ed5e953dc2", csSuccess, 4325350170567LL, csFractionTruncated},
    {25, 26, 1, "393edb3dc93ed5e953dc2", "0.04325350170567669903080898", 26, "393edb3dc93ed5e953dc2", csSuccess, 0LL, csFractionTruncated},
    {26, -2, 1, "c75cab97d3b383483854a", "1506336632207856960664506600", 0, "4de033074eb21f4836010e8", csSuccess, 0LL, csValueOutOfRange},
    {26, 13, 1, "c75cab97d3b383483854a", "1506336632207.8569606645066", 13, "c75cab97d3b383483854a", csSuccess, 1506336632207LL, csFractionTruncated},
    {26, 27, 0, "c75cab97d3b383483854a", "-0.015063366322078569606645066", 27, "c75cab97d3b383483854a", csSuccess, 0LL, csFractionTruncated},
    {27, -2, 1, "daae83cfee0c9174656c8f", "26436995195040896347520526300", 0, "556c2b7d38fce8d1779e67dc", csSuccess, 0LL, csValueOutOfRange},
    {27, 13, 0, "daae83cfee0c9174656c8f", "-26436995195040.8963475205263", 13, "daae83cfee0c9174656c8f", csSuccess, -26436995195040LL, csFractionTruncated},
    {27, 28, 0, "daae83cfee0c9174656c8f", "-0.0264369951950408963475205263", 28, "daae83cfee0c9174656c8f", csSuccess, 0LL, csFractionTruncated},
    {28, -2, 0, "801cc69ff4d4615573f0240", "-247805432245744543644981715200", 0, "320b3d967ba2f6056149ce100", csSuccess, 0LL, csValueOutOfRange},
    {28, 14, 1, "801cc69ff4d4615573f0240", "24780543224574.45436449817152", 14, "801cc69ff4d4615573f0240", csSuccess, 24780543224574LL, csFractionTruncated},
    {28, 29, 1, "801cc69ff4d4615573f0240", "0.02478054322457445436449817152", 29, "801cc69ff4d4615573f0240", csSuccess, 0LL, csFractionTruncated},
    {29, -2, 1, "1161af95ab24034ae95ae8770", "8606944234394943470125020145600", 0, "6ca289676da1149432782ce7c0", csSuccess, 0LL, csValueOutOfRange},
    {29, 14, 1, "1161af95ab24034ae95ae8770", "860694423439494.34701250201456", 14, "1161af95ab24034ae95ae8770", csSuccess, 860694423439494LL, csFractionTruncated},
    {29, 30, 1, "1161af95ab24034ae95ae8770", "0.086069442343949434701250201456", 30, "1161af95ab24034ae95ae8770", csSuccess, 0LL, csFractionTruncated},
    {30, -2, 1, "438d48e1cf592fb889d06f9f6", "33450077399105585961134974411800", 0, "1a63307834fed6a415d56b9a418", csSuccess, 0LL, csValueOutOfRange},
    {30, 15, 1, "438d48e1cf592fb889d06f9f6", "334500773991055.859611349744118", 15, "438d48e1cf592fb889d06f9f6", csSuccess, 334500773991055LL, csFractionTruncated},
    {30, 31, 0, "438d48e1cf592fb889d06f9f6", "-0.0334500773991055859611349744118", 31, "438d48e1cf592fb889d06f9f6", csSuccess, 0LL, csFractionTruncated},
    {31, -2, 1, "4de4e2bac2c45f994e56d1b5ac", "617140519502583793773524508407600", 0, "1e6d6890f414b557e299e9eaf730", csSuccess, 0LL, csValueOutOfRange},
    {31, 15, 0, "4de4e2bac2c45f994e56d1b5ac", "-6171405195025837.937735245084076", 15, "4de4e2bac2c45f994e56d1b5ac", csSuccess, -6171405195025837LL, csFractionTruncated},
    {31, 32, 1, "4de4e2bac2c45f994e56d1b5ac", "0.06171405195025837937735245084076", 32, "4de4e2bac2c45f994e56d1b5ac", csSuccess, 0LL, csFractionTruncated},
    {32, -2, 1, "c4e1bb3d0c56f6aa4a31d117b7", "1559858033742586351155340542559100", 0, "4ce82d23d8d1f85a84fb75ad437c", csSuccess, 0LL, csValueOutOfRange},
    {32, 16, 1, "c4e1bb3d0c56f6aa4a31d117b7", "1559858033742586.3511553405425591", 16, "c4e1bb3d0c56f6aa4a31d117b7", csSuccess, 1559858033742586LL, csFractionTruncated},
    {32, 33, 1, "c4e1bb3d0c56f6aa4a31d117b7", "0.015598580337425863511553405425591", 33, "c4e1bb3d0c56f6aa4a31d117b7", csSuccess, 0LL, csFractionTruncated},
    {33, -2, 1, "17bce4b81157368aa40cfb1ff91a", "48146110054314921806300763180060200", 0, "945c957e6c6114e281512187d4e28", csSuccess, 0LL, csValueOutOfRange},
    {33, 16, 0, "17bce4b81157368aa40cfb1ff91a", "-48146110054314921.8063007631800602", 16, "17bce4b81157368aa40cfb1ff91a", csSuccess, -48146110054314921LL, csFractionTruncated},
    {33, 34, 0, "17bce4b81157368aa40cfb1ff91a", "-0.0481461100543149218063007631800602", 34, "17bce4b81157368aa40cfb1ff91a", csSuccess, 0LL, csFractionTruncated},
    {34, -2, 1, "b1a88c56df23c4c8f365796bfa00", "360334026407148509049566400269363200", 0, "4565d6d1ef29f8de7f13a36e2da800", csSuccess, 0LL, csValueOutOfRange},
    {34, 17, 1, "b1a88c56df23c4c8f365796bfa00", "36033402640714850.90495664002693632", 17, "b1a88c56df23c4c8f365796bfa00", csSuccess, 36033402640714850LL, csFractionTruncated},
    {34, 35, 1, "b1a88c56df23c4c8f365796bfa00", "0.03603340264071485090495664002693632", 35, "b1a88c56df23c4c8f365796bfa00", csSuccess, 0LL, csFractionTruncated},
    {35, -2, 1, "d0ee819f5be4f03bec53cac738c8c", "6780220186331797041676122963283470000", 0, "519d2aa23fe56dd76850bb35d22e6b0", csSuccess, 0LL, csValueOutOfRange},
    {35, 17, 1, "d0ee819f5be4f03bec53cac738c8c", "678022018633179704.16761229632834700", 17, "d0ee819f5be4f03bec53cac738c8c", csSuccess, 678022018633179704LL, csFractionTruncated},
    {35, 36, 1, "d0ee819f5be4f03bec53cac738c8c", "0.067802201863317970416761229632834700", 36, "d0ee819f5be4f03bec53cac738c8c", csSuccess, 0LL, csFractionTruncated},
    {36, -2, 1, "3f69934a8e426517a597bf599c8f1c", "32925602470983889702733013290507036400", 0, "18c53d891f91ef7d3caf46bf0127e6f0", csSuccess, 0LL, csValueOutOfRange},
    {36, 18, 1, "3f69934a8e426517a597bf599c8f1c", "329256024709838897.027330132905070364", 18, "3f69934a8e426517a597bf599c8f1c", csSuccess, 329256024709838897LL, csFractionTruncated},
    {36, 37, 1, "3f69934a8e426517a597bf599c8f1c", "0.0329256024709838897027330132905070364", 37, "3f69934a8e426517a597bf599c8f1c", csSuccess, 0LL, csFractionTruncated},
    {37, -2, 1, "3a6073951f5c63ae6268eaf2a8a49f0", "484975178410942661620109277449488228800", 0, "0", csValueOutOfRange, 0LL, csValueOutOfRange},
    {37, 18, 1, "3a6073951f5c63ae6268eaf2a8a49f0", "4849751784109426616.201092774494882288", 18, "3a6073951f5c63ae6268eaf2a8a49f0", csSuccess, 4849751784109426616LL, csFractionTruncated},
    {37, 38, 0, "3a6073951f5c63ae6268eaf2a8a49f0", "-0.04849751784109426616201092774494882288", 38, "3a6073951f5c63ae6268eaf2a8a49f0", csSuccess, 0LL, csFractionTruncated},
    {38, -2, 0, "3cda2c1590d2b80aacb19534b83d5f7b", "-8088649459689010321903475703400506149900", 0, "0", csValueOutOfRange, 0LL, csValueOutOfRange},
    {38, 19, 1, "3cda2c1590d2b80aacb19534b83d5f7b", "8088649459689010321.9034757034005061499", 19, "3cda2c1590d2b80aacb19534b83d5f7b", csSuccess, 8088649459689010321LL, csFractionTruncated},
    {38, 39, 1, "3cda2c1590d2b80aacb19534b83d5f7b", "0.080886494596890103219034757034005061499", 39, "0", csValueOutOfRange, 0LL, csFractionTruncated},
};

}  // namespace

// Runs each row through four conversions: to text, to a 64-bit integer, to a double, and from the
// text back to a structure. Every conversion has its own TCall, so no result can be left over from
// the one before, and Untouched looks at a buffer that nothing else has written to.
TEST(ODBCNumericStructure, TextWholeValueAndParseAcrossPrecisions) {
  for (const TNumericRow& r : NumericRows) {
    // All rows share the same assertion lines, so the trace is what tells which row failed. An
    // ASSERT that fails ends the whole test and skips the remaining rows; an EXPECT lets the loop
    // go on.
    SCOPED_TRACE(r.Text);
    // NumericOf takes the magnitude first, then precision, scale and sign, which is not the order
    // of the fields in the row.
    const TSqlNumeric n = NumericOf(r.Magnitude, r.Precision, r.Scale, r.Sign);
    {
      TCall call;
      // The 200 is the room for the text. It is well above the longest row, so csStringTruncated
      // cannot get in the way here.
      ASSERT_EQ(call.Get(dtPackedDecimal, dtString, &n, 0, 200), csSuccess);
      EXPECT_EQ(call.Text(), r.Text);
    }
    {
      TCall call;
      // The final true asks for failures to be ignored: the status is still returned, but a value
      // is stored as well. Without it the next comparison would have nothing to read in failing
      // rows, such as 0.05, which returns csFractionTruncated and stores 0.
      EXPECT_EQ(call.Get(dtPackedDecimal, dtInt64, &n, 0, 0, 0, true), r.WholeStatus);
      EXPECT_EQ(call.As<std::int64_t>(), r.Whole);
    }
    {
      // Exactly the nearest double of the decimal value.
      TCall call;
      // dtPackedDecimal2 takes the same structure as dtPackedDecimal, so this block also exercises
      // the pairs registered for the second type.
      ASSERT_EQ(call.Get(dtPackedDecimal2, dtFloat, &n, 0, 0), csSuccess);
      // The comparison is exact on purpose. A converter that divides a rounded magnitude by a
      // rounded power of ten can be off in the last bit, and a tolerance would hide that.
      EXPECT_EQ(call.As<double>(), std::strtod(r.Text, nullptr));
    }
    {
      TCall call;
      const std::string text = r.Text;
      // The way back from the text. For "-4.1" with parse scale 1 the digits are 41, so the
      // magnitude is 29 in hex and the sign is 0, as in the structure the text came from.
      const TConvertStatus status =
          call.Get(dtString, dtPackedDecimal, text.data(), static_cast<std::int32_t>(text.size()), 38, r.ParseScale);
      EXPECT_EQ(status, r.ParseStatus);
      if (status == csSuccess) {
        const auto parsed = call.As<TSqlNumeric>();
        EXPECT_EQ(HexMagnitude(parsed), r.Parsed);
        EXPECT_EQ(parsed.Scale, r.ParseScale);
        EXPECT_EQ(parsed.Sign, r.Sign);
        // The stored precision is the 38 that was asked for, not the number of digits in the text
        // and not the row's own precision.
        EXPECT_EQ(parsed.Precision, 38);
      } else {
        // A failing conversion that is not told to ignore must leave the destination alone. The 19
        // bytes are the whole structure: precision, scale and sign at one byte each, and 16 bytes
        // of magnitude.
        EXPECT_TRUE(call.Untouched(19));
      }
    }
  }
}

// A negative scale multiplies instead of dividing, so the range check has to look at the scaled
// value and not at the magnitude alone.
TEST(ODBCNumericStructure, NegativeScaleIsAPowerOfTen) {
  // Scale -2, magnitude 5: the value is 500.
  const TSqlNumeric n = NumericOf("5", 1, -2, 1);
  // One TCall serves several conversions here. That works because every result that is read
  // follows a successful call, which has overwritten the previous one.
  TCall call;
  ASSERT_EQ(call.Get(dtPackedDecimal, dtInt32, &n, 0, 0), csSuccess);
  EXPECT_EQ(call.As<std::int32_t>(), 500);
  ASSERT_EQ(call.Get(dtPackedDecimal, dtString, &n, 0, 20), csSuccess);
  EXPECT_EQ(call.Text(), "500");
  // The target has scale 0, so the structure is rescaled and not copied: 5 with scale -2 becomes
  // 500 with scale 0, magnitude 1f4.
  ASSERT_EQ(call.Get(dtPackedDecimal, dtPackedDecimal, &n, 0, 10, 0), csSuccess);
  EXPECT_EQ(HexMagnitude(call.As<TSqlNumeric>()), "1f4");
  // The value is -10^19, below the smallest signed 64-bit integer of about -9.22 x 10^18, although
  // the magnitude is only 1.
  const TSqlNumeric big = NumericOf("1", 1, -19, 0);
  EXPECT_EQ(call.Get(dtPackedDecimal, dtInt64, &big, 0, 0), csValueOutOfRange);
  const TSqlNumeric edge = NumericOf("8ac7230489e80000", 20, -1, 1);  // 10^19 x 10 > 2^64
  // The magnitude 10^19 fits an unsigned 64-bit integer by itself; only the last multiplication by
  // ten passes 2^64. A check made before scaling would miss it.
  EXPECT_EQ(call.Get(dtPackedDecimal, dtUInt64, &edge, 0, 0), csValueOutOfRange);
}

// Whole values at the limits of the 64-bit targets. Each case runs with failures ignored, to see
// what is stored, and the failing ones run again without that, to see that nothing is.
TEST(ODBCNumericStructure, WholeValueEdges) {
  struct TCase {
    const char* Magnitude;
    int Scale, Sign;
    TDataType Target;
    TConvertStatus Status;
    // Signed results are kept as their two's complement bits, so one field serves both targets: -1
    // is written as all ones.
    unsigned long long Value;  // as the target's bits
  };
  // A magnitude of 2^63 fits dtInt64 only when negative. 2^64 with one decimal is more than 64
  // bits wide, yet its value fits, so the division must come before the range check. Hex 14 is 20,
  // which one decimal turns into exactly 2, while hex f is 15 and loses the half of 1.5. Negative
  // zero is accepted by the unsigned target, but -15 is not.
  const TCase cases[] = {
      {"8000000000000000", 0, 1, dtInt64, csValueOutOfRange, 0},
      {"8000000000000000", 0, 0, dtInt64, csSuccess, 0x8000000000000000ull},  // -2^63
      {"8000000000000000", 0, 1, dtUInt64, csSuccess, 0x8000000000000000ull},
      {"ffffffffffffffff", 0, 1, dtUInt64, csSuccess, 0xffffffffffffffffull},
      {"10000000000000000", 0, 1, dtUInt64, csValueOutOfRange, 0},
      {"10000000000000000", 1, 1, dtInt64, csFractionTruncated, 1844674407370955161ull},  // 2^64 / 10
      {"f", 1, 1, dtInt64, csFractionTruncated, 1},
      {"f", 1, 0, dtInt64, csFractionTruncated, static_cast<unsigned long long>(-1LL)},
      {"f", 0, 0, dtUInt64, csValueOutOfRange, 0},
      {"0", 0, 0, dtUInt64, csSuccess, 0},
      {"14", 1, 1, dtInt64, csSuccess, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Magnitude);
    const TSqlNumeric n = NumericOf(c.Magnitude, 38, c.Scale, c.Sign);
    TCall call;
    // Out-of-range values leave 0 in a 64-bit target when failures are ignored. The narrower
    // targets behave differently and take their nearest limit.
    EXPECT_EQ(call.Get(dtPackedDecimal, c.Target, &n, 0, 0, 0, true), c.Status);
    EXPECT_EQ(call.As<unsigned long long>(), c.Value);
    // A second, fresh TCall is needed because the first one has already been written to, and
    // Untouched would fail on it.
    TCall strict;
    if (c.Status != csSuccess) {
      EXPECT_EQ(strict.Get(dtPackedDecimal, c.Target, &n, 0, 0), c.Status);
      // Eight bytes is the width of both targets in the table.
      EXPECT_TRUE(strict.Untouched(8));
    }
  }
}

// Integer targets of up to 32 bits store the nearest limit when the value does not fit and
// failures are ignored, and still return csValueOutOfRange.
TEST(ODBCNumericStructure, NarrowTargetsClampUnderIgnore) {
  struct TCase {
    const char* Magnitude;
    int Sign;
    TDataType Target;
    TConvertStatus Status;
    long long Value;
    // Width of the target in bytes, and so also the index of the first byte behind it.
    int Size;
  };
  // Hex 12c is 300: it becomes 127 in dtInt8, -300 becomes -128 there, and 0 in dtUInt8. Hex 8000
  // is 32768, which fits dtInt16 when negative and is cut to 32767 when positive. Hex 10000 is
  // 65536, one more than dtUInt16 can hold.
  const TCase cases[] = {
      {"12c", 1, dtInt8, csValueOutOfRange, 127, 1},      {"12c", 0, dtInt8, csValueOutOfRange, -128, 1},
      {"12c", 0, dtUInt8, csValueOutOfRange, 0, 1},       {"ff", 1, dtUInt8, csSuccess, 255, 1},
      {"8000", 0, dtInt16, csSuccess, -32768, 2},         {"8000", 1, dtInt16, csValueOutOfRange, 32767, 2},
      {"10000", 1, dtUInt16, csValueOutOfRange, 65535, 2}, {"80000000", 0, dtInt32, csSuccess, -2147483648LL, 4},
      {"100000000", 1, dtUInt32, csValueOutOfRange, 4294967295LL, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Magnitude);
    const TSqlNumeric n = NumericOf(c.Magnitude, 38, 0, c.Sign);
    TCall call;
    EXPECT_EQ(call.Get(dtPackedDecimal, c.Target, &n, 0, 0, 0, true), c.Status);
    // The result is read with the target's own type and then widened, so signed and unsigned
    // limits compare correctly. Read as a signed byte, the expected 255 would come out as -1.
    long long v = 0;
    switch (c.Target) {
      case dtInt8: v = call.As<std::int8_t>(); break;
      case dtUInt8: v = call.As<std::uint8_t>(); break;
      case dtInt16: v = call.As<std::int16_t>(); break;
      case dtUInt16: v = call.As<std::uint16_t>(); break;
      case dtInt32: v = call.As<std::int32_t>(); break;
      // dtUInt32 is the one target of the table that gets here. A new target of another width or
      // sign needs its own case, or it is read with the wrong type.
      default: v = call.As<std::uint32_t>(); break;
    }
    EXPECT_EQ(v, c.Value);
    // 0xCC is what a byte of the destination holds when no conversion has written to it, so a
    // converter that stores too wide an integer is caught here.
    EXPECT_EQ(call.Dest[c.Size], 0xCC);  // one-byte kinds write one byte
  }
}

// Integers, bools and bits become a magnitude with a separate sign, scaled up by the decimals
// asked for. The precision stored is 38 in the integer cases, even where 10 is passed in.
TEST(ODBCNumericStructure, IntegersIn) {
  {
    // INT64_MIN has the magnitude 2^63.
    const std::int64_t v = std::numeric_limits<std::int64_t>::min();
    TCall call;
    // The sign is held apart, so the magnitude is 2^63, which a signed 64-bit integer cannot hold.
    // A converter that negates the value as signed would overflow here.
    ASSERT_EQ(call.Get(dtInt64, dtPackedDecimal, &v, 0, 38, 0), csSuccess);
    const auto n = call.As<TSqlNumeric>();
    EXPECT_EQ(HexMagnitude(n), "8000000000000000");
    EXPECT_EQ(n.Sign, 0);
    EXPECT_EQ(n.Precision, 38);
  }
  {
    const std::uint64_t v = std::numeric_limits<std::uint64_t>::max();
    TCall call;
    // All 64 bits are magnitude. Taken as signed, the same bits would be -1 and give magnitude 1
    // with sign 0.
    ASSERT_EQ(call.Get(dtUInt64, dtPackedDecimal, &v, 0, 38, 0), csSuccess);
    const auto n = call.As<TSqlNumeric>();
    EXPECT_EQ(HexMagnitude(n), "ffffffffffffffff");
    EXPECT_EQ(n.Sign, 1);
    EXPECT_EQ(n.Precision, 38);
  }
  {
    const std::int32_t v = 7;
    TCall call;
    // Scale 3 multiplies 7 by 1000, and 7000 is 1b58 in hex. The value stays 7; only its
    // representation changes.
    ASSERT_EQ(call.Get(dtInt32, dtPackedDecimal2, &v, 0, 10, 3), csSuccess);
    const auto n = call.As<TSqlNumeric>();
    EXPECT_EQ(HexMagnitude(n), "1b58");  // 7000
    EXPECT_EQ(n.Scale, 3);
    EXPECT_EQ(n.Precision, 38);
  }
  {
    // 2^63 - 1 x 10^20 needs more than 16 bytes: the scaling stops at 10^19.
    const std::int64_t v = std::numeric_limits<std::int64_t>::max();
    TCall call;
    // The 16-byte magnitude ends at 2^128, about 3.4 x 10^38. The value times 10^19 is about 9.2 x
    // 10^37 and fits; times 10^20 it is about 9.2 x 10^38 and does not.
    EXPECT_EQ(call.Get(dtInt64, dtPackedDecimal, &v, 0, 38, 20), csValueOutOfRange);
    EXPECT_TRUE(call.Untouched(19));
    // The second run ignores the failure, and the structure then holds the value as far as it
    // could be scaled. It has to follow the Untouched check, which needs the buffer as it was.
    EXPECT_EQ(call.Get(dtInt64, dtPackedDecimal, &v, 0, 38, 20, true), csValueOutOfRange);
    TCall text;
    const auto n = call.As<TSqlNumeric>();
    ASSERT_EQ(text.Get(dtPackedDecimal, dtString, &n, 0, 100), csSuccess);
    // Turning the stored structure into text shows magnitude and scale together: the digits are
    // still exact, and the 19 zeros show that the stored scale is 19 and not the 20 asked for.
    EXPECT_EQ(text.Text(), "9223372036854775807.0000000000000000000");
  }
  {
    // dtBool true is -1; the bit byte is taken as it stands.
    const std::int16_t t = -1;
    const std::uint8_t bit = 1;
    TCall call;
    ASSERT_EQ(call.Get(dtBool, dtPackedDecimal, &t, 0, 38, 0), csSuccess);
    // The structure takes the -1 as a number, so a true bool gives a negative value.
    EXPECT_EQ(call.As<TSqlNumeric>().Sign, 0);
    ASSERT_EQ(call.Get(dtPackedBoolean, dtPackedDecimal, &bit, 0, 38, 2), csSuccess);
    // One with two decimals is 100, which is 64 in hex.
    EXPECT_EQ(HexMagnitude(call.As<TSqlNumeric>()), "64");
  }
}

// Parses text into the structure without ignoring failures, so each case ends either in a complete
// structure or in an untouched destination. The statuses tell bad syntax, lost decimals and lack
// of room apart.
TEST(ODBCNumericStructure, TextToStructure) {
  struct TCase {
    const char* Text;
    int Precision, Scale;
    TConvertStatus Status;
    // Null marks a case that must fail. The loop then checks only that the destination is
    // untouched, and the fields after this one are not read.
    const char* Magnitude;
    // In the successful cases the stored scale and precision are the requested ones, however many
    // digits the text has: "0.05" is stored with precision 10.
    int Sign, StoredScale, StoredPrecision;
  };
  // "-12.5" with two decimals is 1250, hex 4e2. Precision 10 with scale 2 leaves 8 whole digits,
  // so "12345678901" does not fit. "0" is accepted with precision 0 because zero needs no digit,
  // but not once a decimal is asked for. 10^39 has 40 digits and satisfies precision 40, yet it
  // exceeds the 16-byte magnitude of about 3.4 x 10^38. Exponents far out of reach still get a
  // proper status: 1e-400 loses its fraction, 1e400 is out of range.
  const TCase cases[] = {
      {"-12.5", 10, 2, csSuccess, "4e2", 0, 2, 10},
      {"0.05", 10, 2, csSuccess, "5", 1, 2, 10},
      {"1,5", 10, 2, csInvalidNumericValue, nullptr, 0, 0, 0},  // "." is the only point
      {"  +00012.30  ", 10, 2, csSuccess, "4ce", 1, 2, 10},
      {"", 10, 2, csInvalidNumericValue, nullptr, 0, 0, 0},
      {"    ", 10, 2, csInvalidNumericValue, nullptr, 0, 0, 0},
      {"-", 10, 2, csInvalidNumericValue, nullptr, 0, 0, 0},
      {".5", 10, 2, csSuccess, "32", 1, 2, 10},
      // Zero has no sign, and tabs around number text go as blanks do.
      {"-0", 10, 0, csSuccess, "0", 1, 0, 10},
      {"-0.00", 10, 2, csSuccess, "0", 1, 2, 10},
      {"\t12.5\t", 10, 1, csSuccess, "7d", 1, 1, 10},
      {" \t -7 \r\n", 10, 0, csSuccess, "7", 0, 0, 10},
      {"\t-1.5E-2\t", 10, 3, csSuccess, "f", 0, 3, 10},
      {"1\t2", 10, 0, csInvalidNumericValue, nullptr, 0, 0, 0},
      {"1.50", 10, 1, csSuccess, "f", 1, 1, 10},  // a trailing zero beyond the scale loses nothing
      {"0", 0, 0, csSuccess, "0", 1, 0, 0},
      {"99999999999999999999999999999999999999", 38, 0, csSuccess, "4b3b4ca85a86c47a098a223fffffffff", 1, 0, 38},
      {"1.2.3", 10, 2, csInvalidNumericValue, nullptr, 0, 0, 0},
      {"1e5", 10, 2, csSuccess, "989680", 1, 2, 10},  // 100000.00
      {" -1.5E-2 ", 10, 3, csSuccess, "f", 0, 3, 10},
      {"2.5e+1", 10, 0, csSuccess, "19", 1, 0, 10},
      {"1e-400", 10, 2, csFractionTruncated, nullptr, 0, 0, 0},
      {"1e400", 38, 0, csValueOutOfRange, nullptr, 0, 0, 0},
      {"1e", 10, 2, csInvalidNumericValue, nullptr, 0, 0, 0},
      {"e5", 10, 2, csInvalidNumericValue, nullptr, 0, 0, 0},
      {"1e5x", 10, 2, csInvalidNumericValue, nullptr, 0, 0, 0},
      // A point needs a digit on one side of it.
      {"1.", 10, 2, csSuccess, "64", 1, 2, 10},
      {"-5.", 10, 0, csSuccess, "5", 0, 0, 10},
      {".", 10, 2, csInvalidNumericValue, nullptr, 0, 0, 0},
      {"-.", 10, 2, csInvalidNumericValue, nullptr, 0, 0, 0},
      {"inf", 10, 2, csInvalidNumericValue, nullptr, 0, 0, 0},
      {"12 3", 10, 2, csInvalidNumericValue, nullptr, 0, 0, 0},
      {"1.234", 10, 2, csFractionTruncated, nullptr, 0, 0, 0},
      {"12345678901", 10, 2, csValueOutOfRange, nullptr, 0, 0, 0},
      {"5", 0, 0, csValueOutOfRange, nullptr, 0, 0, 0},
      {"0", 0, 1, csValueOutOfRange, nullptr, 0, 0, 0},
      {"1000000000000000000000000000000000000000", 40, 0, csValueOutOfRange, nullptr, 0, 0, 0},  // 10^39
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // The converter is given a pointer and a length, so the empty case reaches it as length 0 and
    // not as a null pointer.
    const std::string text = c.Text;
    TCall call;
    const TConvertStatus status =
        call.Get(dtString, dtPackedDecimal, text.data(), static_cast<std::int32_t>(text.size()), c.Precision, c.Scale);
    EXPECT_EQ(status, c.Status);
    if (c.Magnitude == nullptr) {
      // No value is read after a failure: without ignoring, the structure has not been filled in.
      EXPECT_TRUE(call.Untouched(19));
      continue;
    }
    const auto n = call.As<TSqlNumeric>();
    EXPECT_EQ(HexMagnitude(n), c.Magnitude);
    EXPECT_EQ(n.Sign, c.Sign);
    EXPECT_EQ(n.Scale, c.StoredScale);
    EXPECT_EQ(n.Precision, c.StoredPrecision);
  }
}

// With failures ignored, text that does not fit is still stored: surplus decimals are cut, and too
// large a value becomes the largest one the precision allows.
TEST(ODBCNumericStructure, TextFailuresUnderIgnore) {
  struct TCase {
    const char* Text;
    int Precision, Scale;
    TConvertStatus Status;
    const char* Magnitude;
    int StoredScale;
  };
  // 1.239 becomes 123 (hex 7b), cut and not rounded to 1.24. Ten nines are 2540be3ff, and two of
  // them are decimals. With precision 1, the limit for -77 is the single digit 9.
  const TCase cases[] = {
      {"1.239", 10, 2, csFractionTruncated, "7b", 2},            // cut to 1.23
      {"12345678901", 10, 2, csValueOutOfRange, "2540be3ff", 2},  // the largest value: 99999999.99
      {"-77", 1, 0, csValueOutOfRange, "9", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::string text = c.Text;
    TCall call;
    EXPECT_EQ(call.Get(dtString, dtPackedDecimal, text.data(), static_cast<std::int32_t>(text.size()), c.Precision,
                       c.Scale, true),
              c.Status);
    const auto n = call.As<TSqlNumeric>();
    EXPECT_EQ(HexMagnitude(n), c.Magnitude);
    EXPECT_EQ(n.Scale, c.StoredScale);
  }
  // Wide text takes the same path.
  const std::u16string wide = u" -12.5 ";
  TCall call;
  // The length of wide text is given in characters, not in bytes: wide.size() is 7 here, although
  // the text takes 14 bytes.
  ASSERT_EQ(call.Get(dtWideString, dtPackedDecimal2, wide.data(), static_cast<std::int32_t>(wide.size()), 10, 2),
            csSuccess);
  EXPECT_EQ(HexMagnitude(call.As<TSqlNumeric>()), "4e2");
}

// Structure to structure, where scale and precision of the target both matter. Fewer decimals may
// cut digits, more decimals multiply the magnitude, and the result must fit the new precision.
TEST(ODBCNumericStructure, Rescaling) {
  const TSqlNumeric n = NumericOf("3039", 10, 3, 1);  // 12.345
  TCall call;
  // Hex 3039 is 12345, so two decimals would drop the final 5. This strict call comes first
  // because Untouched only means something before the ignoring call writes to the same buffer.
  EXPECT_EQ(call.Get(dtPackedDecimal, dtPackedDecimal2, &n, 0, 10, 2), csFractionTruncated);
  EXPECT_TRUE(call.Untouched(19));
  EXPECT_EQ(call.Get(dtPackedDecimal, dtPackedDecimal2, &n, 0, 10, 2, true), csFractionTruncated);
  // 4d2 is 1234, so the value is cut to 12.34. Rounding half up would have given 1235, or 4d3.
  EXPECT_EQ(HexMagnitude(call.As<TSqlNumeric>()), "4d2");
  TCall narrow;
  // The scale stays 3, so no digit is lost, but 12345 has five digits and the target allows four.
  EXPECT_EQ(narrow.Get(dtPackedDecimal2, dtPackedDecimal, &n, 0, 4, 3), csValueOutOfRange);
  TCall wide;
  ASSERT_EQ(wide.Get(dtPackedDecimal, dtPackedDecimal, &n, 0, 10, 5), csSuccess);
  EXPECT_EQ(HexMagnitude(wide.As<TSqlNumeric>()), "12d644");  // 1234500
  EXPECT_EQ(wide.As<TSqlNumeric>().Scale, 5);
}

// Text output: the separator, the sign of zero, too little room, and a string that is reached
// through a slot instead of being written in place.
TEST(ODBCNumericStructure, TextDestinations) {
  {
    TCall call;
    // The separator of the output comes from the settings of the call. Hex 7d is 125, which one
    // decimal makes 12,5.
    call.Settings.DecimalSeparator = ',';
    const TSqlNumeric n = NumericOf("7d", 3, 1, 1);
    ASSERT_EQ(call.Get(dtPackedDecimal, dtString, &n, 0, 20), csSuccess);
    EXPECT_EQ(call.Text(), "12,5");
  }
  {
    // A negative zero has no minus sign.
    const TSqlNumeric z0 = NumericOf("0", 1, 0, 0);
    const TSqlNumeric z2 = NumericOf("0", 3, 2, 0);
    TCall call;
    ASSERT_EQ(call.Get(dtPackedDecimal, dtString, &z0, 0, 20), csSuccess);
    EXPECT_EQ(call.Text(), "0");
    ASSERT_EQ(call.Get(dtPackedDecimal, dtWideString, &z2, 0, 20), csSuccess);
    // Zero keeps the decimals of its scale even though it loses its sign.
    EXPECT_EQ(call.WideText(), u"0.00");
  }
  {
    const TSqlNumeric n = NumericOf("3039", 10, 3, 0);
    TCall call;
    // "-12.345" has seven characters and the room given is five.
    EXPECT_EQ(call.Get(dtPackedDecimal, dtString, &n, 0, 5), csStringTruncated);
    // The call before wrote to the same destination as text, while HeapText reads a string through
    // a slot there. The slot is therefore emptied before dtExtString is converted into it.
    call.EmptySlot();
    ASSERT_EQ(call.Get(dtPackedDecimal, dtExtString, &n, 0, 20), csSuccess);
    EXPECT_EQ(call.HeapText(), "-12.345");
  }
}

// The same value, -12.345, goes to each decimal and floating type; these differ in how many
// decimals they keep and in what they report when some are lost.
TEST(ODBCNumericStructure, DecimalAndFloatTargets) {
  const TSqlNumeric n = NumericOf("3039", 10, 3, 0);  // -12.345
  {
    TCall call;
    ASSERT_EQ(call.Get(dtPackedDecimal, dtBCD, &n, 0, 0, 0), csSuccess);
    // dtBCD is a 64-bit integer that counts ten-thousandths, so -12.345 is -123450.
    EXPECT_EQ(call.As<std::int64_t>(), -123450);
    const TSqlNumeric fine = NumericOf("1e240", 10, 5, 1);  // 1.23456
    // Hex 1e240 is 123456, so 1.23456 has five decimals, one more than dtBCD can hold.
    EXPECT_EQ(call.Get(dtPackedDecimal, dtBCD, &fine, 0, 0, 0), csFractionTruncated);
  }
  {
    TCall call;
    // Too small a scale is reported as csInvalidValueScale for dtFMTBCD, where a numeric structure
    // as target returns csFractionTruncated. Ignoring the failure stores the cut value -12.34.
    EXPECT_EQ(call.Get(dtPackedDecimal, dtFMTBCD, &n, 0, 10, 2), csInvalidValueScale);
    EXPECT_EQ(call.Get(dtPackedDecimal, dtFMTBCD, &n, 0, 10, 2, true), csInvalidValueScale);
    EXPECT_EQ(BcdToStr(call.As<TBcd>(), ODBCConverterHarness::DriverSettings()), "-12.34");
    ASSERT_EQ(call.Get(dtPackedDecimal, dtFMTBCD, &n, 0, 10, 4), csSuccess);
    // Scale 4 is an upper limit for the decimals here: the text shows three, with no zero added.
    EXPECT_EQ(BcdToStr(call.As<TBcd>(), ODBCConverterHarness::DriverSettings()), "-12.345");
  }
  {
    TCall call;
    ASSERT_EQ(call.Get(dtPackedDecimal, dtSingle, &n, 0, 0), csSuccess);
    EXPECT_EQ(call.As<float>(), -12.345f);
    ASSERT_EQ(call.Get(dtPackedDecimal, dtCurrency, &n, 0, 0), csSuccess);
    EXPECT_EQ(call.As<double>(), -12.345);
    ASSERT_EQ(call.Get(dtPackedDecimal, dtExtended, &n, 0, 0), csSuccess);
    // The extended value is read through ReadExtended and not with As, so the test does not rely
    // on the destination having the layout of the compiler's long double.
    EXPECT_EQ(ReadExtended(call.Dest), -12.345L);
    const TSqlNumeric huge = NumericOf("1", 1, -39, 1);  // 10^39
    // 10^39 is above FLT_MAX, about 3.4 x 10^38. Ignoring the failure stores FLT_MAX and not an
    // infinity.
    EXPECT_EQ(call.Get(dtPackedDecimal, dtSingle, &huge, 0, 0), csValueOutOfRange);
    EXPECT_EQ(call.Get(dtPackedDecimal, dtSingle, &huge, 0, 0, 0, true), csValueOutOfRange);
    EXPECT_EQ(call.As<float>(), FLT_MAX);
    // The largest single, and a value that rounds to it, are singles.
    const TSqlNumeric largest = NumericOf("2073acb", 8, -31, 1);  // 34028235 x 10^31
    // 3.4028235 x 10^38 is slightly more than FLT_MAX, but the nearest single is FLT_MAX itself.
    // The range check must therefore look at the rounded result; comparing the exact decimal with
    // FLT_MAX would refuse this value.
    ASSERT_EQ(call.Get(dtPackedDecimal, dtSingle, &largest, 0, 0), csSuccess);
    EXPECT_EQ(call.As<float>(), FLT_MAX);
  }
  {
    // Bool and bit: any non-zero whole value is true.
    const TSqlNumeric n65536 = NumericOf("10000", 5, 0, 1);
    const TSqlNumeric half = NumericOf("5", 1, 1, 1);
    TCall call;
    // The low 16 bits of 65536 are all zero, so a converter that narrows the value before testing
    // it for zero would return false.
    ASSERT_EQ(call.Get(dtPackedDecimal, dtBool, &n65536, 0, 0), csSuccess);
    EXPECT_EQ(call.As<std::int16_t>(), -1);
    ASSERT_EQ(call.Get(dtPackedDecimal, dtPackedBoolean, &n65536, 0, 0), csSuccess);
    EXPECT_EQ(call.Dest[0], 1);
    // The whole part decides: 0.5 has whole part 0, so the bit is 0 and the lost half is reported.
    EXPECT_EQ(call.Get(dtPackedDecimal, dtPackedBoolean, &half, 0, 0, 0, true), csFractionTruncated);
    EXPECT_EQ(call.Dest[0], 0);
  }
}

// Floating and decimal sources into the structure. Binary floats go by their shortest decimal
// digits and not by their exact binary value, as otherwise 0.1 with two decimals would count as
// truncated.
TEST(ODBCNumericStructure, NumbersIn) {
  struct TCase {
    TDataType Source;
    // Long double is wide enough for every source kind in the table; the loop narrows it to the
    // type that the source really has.
    long double Value;
    int Precision, Scale;
    TConvertStatus Status;
    const char* Magnitude;
    int Sign;
  };
  // 0.1 with two decimals is 10, hex a, for single, double and extended alike. 12345.5 needs six
  // digits and 123 with one decimal needs four, so precisions 5 and 3 are too small. Very large
  // and very small values must be written out in full: 2^63 keeps all its digits, and the smallest
  // single has a fraction that scale 0 loses.
  const TCase cases[] = {
      {dtFloat, 0.1L, 10, 2, csSuccess, "a", 1},
      {dtSingle, 0.1L, 10, 2, csSuccess, "a", 1},
      {dtExtended, 0.1L, 10, 2, csSuccess, "a", 1},
      {dtFloat, 0.29L, 10, 2, csSuccess, "1d", 1},  // 0.28999999999999998 in binary: the shortest digits
      {dtFloat, 0x1p63L, 38, 0, csSuccess, "8000000000000000", 1},  // 9223372036854775808, every digit
      {dtFloat, 1000000000000000.25L, 38, 0, csFractionTruncated, nullptr, 0},
      {dtSingle, 0x1p-149L, 38, 0, csFractionTruncated, nullptr, 0},  // the smallest denormal single
      {dtCurrency, -2.5L, 10, 1, csSuccess, "19", 0},
      {dtFloat, 1e20L, 38, 0, csSuccess, "56bc75e2d63100000", 1},  // written out, no exponent
      {dtFloat, 1e-6L, 10, 6, csSuccess, "1", 1},
      {dtFloat, 1.5L, 10, 0, csFractionTruncated, nullptr, 0},
      {dtFloat, 12345.5L, 5, 1, csValueOutOfRange, nullptr, 0},
      {dtFloat, 123.0L, 3, 1, csValueOutOfRange, nullptr, 0},  // fits 3 digits, but not with one decimal
      {dtFloat, std::numeric_limits<double>::quiet_NaN(), 10, 2, csInvalidNumericValue, nullptr, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<double>(c.Value));
    // Sixteen aligned bytes give room for the extended value as well as for the shorter ones.
    alignas(16) Byte value[16] = {};
    if (c.Source == dtSingle) {
      const float f = static_cast<float>(c.Value);
      std::memcpy(value, &f, 4);
    } else if (c.Source == dtExtended) {
      // An extended source is written through the counterpart of ReadExtended, so the converter
      // sees the layout it expects whatever the compiler's long double looks like.
      WriteExtended(value, c.Value);
    } else {
      const double d = static_cast<double>(c.Value);
      std::memcpy(value, &d, 8);
    }
    TCall call;
    EXPECT_EQ(call.Get(c.Source, dtPackedDecimal, value, 0, c.Precision, c.Scale), c.Status);
    if (c.Magnitude == nullptr) {
      EXPECT_TRUE(call.Untouched(19));
      continue;
    }
    EXPECT_EQ(HexMagnitude(call.As<TSqlNumeric>()), c.Magnitude);
    EXPECT_EQ(call.As<TSqlNumeric>().Sign, c.Sign);
  }
  {
    const std::int64_t bcd = 15000;  // 1.5
    TCall call;
    // The source counts ten-thousandths: 15000 with one decimal becomes 15, hex f, and the zeros
    // dropped on the way lose nothing.
    ASSERT_EQ(call.Get(dtBCD, dtPackedDecimal, &bcd, 0, 10, 1), csSuccess);
    EXPECT_EQ(HexMagnitude(call.As<TSqlNumeric>()), "f");
    const TBcd fmt = StrToBcd("-3.250", ODBCConverterHarness::DriverSettings());
    // The third decimal of -3.250 is zero, so scale 2 is enough: 325 is 145 in hex.
    ASSERT_EQ(call.Get(dtFMTBCD, dtPackedDecimal, &fmt, 0, 10, 2), csSuccess);
    EXPECT_EQ(HexMagnitude(call.As<TSqlNumeric>()), "145");
    EXPECT_EQ(call.As<TSqlNumeric>().Sign, 0);
  }
}

// ---------------- Bit ----------------

TEST(ODBCBit, FromTheBit) {
  // A bit byte of 2 shows which targets take the byte as a number and which only ask whether it is
  // zero. Integer, text, extended and decimal targets give 2, while dtBool gives -1.
  const std::uint8_t two = 2;
  TCall call;
  ASSERT_EQ(call.Get(dtPackedBoolean, dtInt32, &two, 0, 0), csSuccess);
  EXPECT_EQ(call.As<std::int32_t>(), 2);
  ASSERT_EQ(call.Get(dtPackedBoolean, dtBool, &two, 0, 0), csSuccess);
  EXPECT_EQ(call.As<std::int16_t>(), -1);
  ASSERT_EQ(call.Get(dtPackedBoolean, dtString, &two, 0, 10), csSuccess);
  EXPECT_EQ(call.Text(), "2");
  ASSERT_EQ(call.Get(dtPackedBoolean, dtExtended, &two, 0, 0), csSuccess);
  EXPECT_EQ(ReadExtended(call.Dest), 2.0L);
  ASSERT_EQ(call.Get(dtPackedBoolean, dtBCD, &two, 0, 0), csSuccess);
  // Two in ten-thousandths, the unit of dtBCD.
  EXPECT_EQ(call.As<std::int64_t>(), 20000);
  ASSERT_EQ(call.Get(dtPackedBoolean, dtFMTBCD, &two, 0, 5, 1), csSuccess);
  EXPECT_EQ(BcdToStr(call.As<TBcd>(), ODBCConverterHarness::DriverSettings()), "2");
  // A one-character text buffer (no room beside the terminator) overflows.
  EXPECT_EQ(call.Get(dtPackedBoolean, dtString, &two, 0, 0), csValueOverflow);
  // dtUInt64 and dtBlob are reached through the put routines of their pairs.
  ASSERT_EQ(call.Put(dtUInt64, dtPackedBoolean, &two, 0, 0), csSuccess);
  EXPECT_EQ(call.As<std::uint64_t>(), 2u);
}

// Binary floats and integers set the bit whenever they are not zero, fractions included. Decimal
// sources go through their whole value instead, so a fraction below one counts as 0.
TEST(ODBCBit, ToTheBit) {
  struct TCase {
    TDataType Source;
    double Value;
    std::uint8_t Bit;
  };
  // Negative zero compares equal to zero and clears the bit. NaN compares unequal to everything,
  // zero included, and therefore sets it.
  const TCase cases[] = {
      {dtFloat, 0.0, 0}, {dtFloat, -0.0, 0}, {dtFloat, 0.25, 1}, {dtFloat, std::nan(""), 1},
      {dtSingle, 0.0, 0}, {dtSingle, 3.0, 1}, {dtCurrency, -1.0, 1},
  };
  for (const TCase& c : cases) {
    alignas(8) Byte value[8];
    if (c.Source == dtSingle) {
      const float f = static_cast<float>(c.Value);
      std::memcpy(value, &f, 4);
    } else {
      std::memcpy(value, &c.Value, 8);
    }
    TCall call;
    ASSERT_EQ(call.Get(c.Source, dtPackedBoolean, value, 0, 0), csSuccess) << c.Value;
    EXPECT_EQ(call.Dest[0], c.Bit) << c.Value;
  }
  // 256 has a low byte of zero, so this value catches a converter that stores the low byte instead
  // of testing the whole integer.
  const std::int64_t ints[] = {0, 1, -1, 256};
  for (std::int64_t i : ints) {
    TCall call;
    ASSERT_EQ(call.Get(dtInt64, dtPackedBoolean, &i, 0, 0), csSuccess);
    EXPECT_EQ(call.Dest[0], i != 0 ? 1 : 0);
    const std::uint64_t u = static_cast<std::uint64_t>(i);
    ASSERT_EQ(call.Get(dtUInt64, dtPackedBoolean, &u, 0, 0), csSuccess);
    EXPECT_EQ(call.Dest[0], i != 0 ? 1 : 0);
  }
  {
    const std::int64_t half = 5000;  // 0.5
    TCall call;
    // The decimal 0.5 has whole part 0 and fails with csFractionTruncated, whereas the double 0.25
    // above succeeds with 1.
    EXPECT_EQ(call.Get(dtBCD, dtPackedBoolean, &half, 0, 0), csFractionTruncated);
    EXPECT_TRUE(call.Untouched(1));
    EXPECT_EQ(call.Get(dtBCD, dtPackedBoolean, &half, 0, 0, 0, true), csFractionTruncated);
    EXPECT_EQ(call.Dest[0], 0);
    const TBcd fmt = StrToBcd("12.0", ODBCConverterHarness::DriverSettings());
    // The .0 is no loss, and the whole value 12 is stored as 1 and not as 12.
    ASSERT_EQ(call.Get(dtFMTBCD, dtPackedBoolean, &fmt, 0, 0), csSuccess);
    EXPECT_EQ(call.Dest[0], 1);
  }
}

// Sources that are not plain numbers. Each accepts its own forms and has its own failure status;
// where such a failure is ignored here, the bit stored is 0.
TEST(ODBCBit, TextRawBlobAndVariantSources) {
  struct TText {
    const char* Text;
    TConvertStatus Status;
    int Bit;  // -1: untouched
  };
  // Text has to be a whole number, with blanks around it allowed: "true" is refused here, although
  // a variant that holds "True" is accepted below. 99999999999 is well-formed but exceeds 32 bits,
  // and it is reported as an invalid Boolean and not as out of range.
  const TText texts[] = {{" 1 ", csSuccess, 1}, {"0", csSuccess, 0}, {"-7", csSuccess, 1},
                         {"yes", csInvalidBooleanValue, -1}, {"true", csInvalidBooleanValue, -1},
                         {"", csInvalidBooleanValue, -1}, {"99999999999", csInvalidBooleanValue, -1}};
  for (const TText& t : texts) {
    const std::string text = t.Text;
    TCall call;
    EXPECT_EQ(call.Get(dtString, dtPackedBoolean, text.data(), static_cast<std::int32_t>(text.size()), 0), t.Status)
        << t.Text;
    if (t.Bit < 0) {
      EXPECT_TRUE(call.Untouched(1));
      // The same text again with the failure ignored: now the byte is written, as 0.
      EXPECT_EQ(call.Get(dtString, dtPackedBoolean, text.data(), static_cast<std::int32_t>(text.size()), 0, 0, true),
                t.Status);
      EXPECT_EQ(call.Dest[0], 0);
    } else {
      EXPECT_EQ(call.Dest[0], t.Bit) << t.Text;
    }
  }
  {
    const Byte two[2] = {0, 1};
    TCall call;
    // Raw bytes must be exactly one byte long. Two are refused even though the first of them could
    // be used.
    EXPECT_EQ(call.Get(dtBytes, dtPackedBoolean, two, 2, 0), csInvalidBinaryValue);
    EXPECT_TRUE(call.Untouched(1));
    EXPECT_EQ(call.Get(dtBytes, dtPackedBoolean, two, 2, 0, 0, true), csInvalidBinaryValue);
    EXPECT_EQ(call.Dest[0], 0);  // the first byte decides
    EXPECT_EQ(call.Get(dtBytes, dtPackedBoolean, two + 1, 1, 0), csSuccess);
    EXPECT_EQ(call.Dest[0], 1);
    // The pointer is valid but the length is 0, so there is no byte to decide. The destination
    // still holds the 1 of the call before, which means the 0 found next was written by this call.
    EXPECT_EQ(call.Get(dtBytes, dtPackedBoolean, two, 0, 0, 0, true), csInvalidBinaryValue);
    EXPECT_EQ(call.Dest[0], 0);
  }
  {
    RefPtr<TBlob> blobOwner = MakeRef<TBlob>();
    TBlob* blob = blobOwner.Get();
    // Blob converters are given the address of a slot that holds the handle, not the blob itself.
    // The slot is a bare pointer, so blobOwner has to stay alive for as long as the slot is in
    // use.
    void* slot = blob->GetGCHandle();
    TCall call;
    // An empty blob succeeds with 0, unlike dtBytes with length 0, which is an error.
    ASSERT_EQ(call.Get(dtBlob, dtPackedBoolean, &slot, 0, 0), csSuccess);
    EXPECT_EQ(call.Dest[0], 0);
    const std::uint8_t bit = 7;
    // Target sends the output to the slot, and so into the blob, instead of to the call's own
    // Dest.
    call.Target = &slot;
    ASSERT_EQ(call.Put(dtBlob, dtPackedBoolean, &bit, 0, 0), csSuccess);  // the bit into the blob
    EXPECT_EQ(blob->GetSize(), 1);
    // Back to the call's own buffer. Left as it was, the next conversion would write its bit over
    // the handle in the slot, and Dest would not change.
    call.Target = nullptr;
    ASSERT_EQ(call.Get(dtBlob, dtPackedBoolean, &slot, 0, 0), csSuccess);
    // The bit went in as 7 and comes out as 1, so a non-zero byte is reduced to one on this round
    // trip.
    EXPECT_EQ(call.Dest[0], 1);
    const Byte more[2] = {0, 9};
    // Two bytes from offset 0 make the blob too long for a bit. Dest still holds 1 here, so the 0
    // checked below proves that the ignoring call wrote to it.
    blob->Write(0, 2, more);
    EXPECT_EQ(call.Get(dtBlob, dtPackedBoolean, &slot, 0, 0, 0, true), csInvalidBlobValue);
    EXPECT_EQ(call.Dest[0], 0);
    blobOwner.Reset();
  }
  {
    RefPtr<TVariantObject> objOwner = MakeRef<TVariantObject>(Variant(std::string("True")));
    TVariantObject* obj = objOwner.Get();
    // The variant is reached in the same way as the blob, through a slot with the object's handle,
    // while objOwner keeps the object alive.
    void* slot = obj->GetGCHandle();
    TCall call;
    ASSERT_EQ(call.Get(dtVariant, dtPackedBoolean, &slot, 0, 0), csSuccess);
    EXPECT_EQ(call.Dest[0], 1);
    // The value is replaced inside the same object, so the handle in the slot stays valid.
    obj->Value = Variant(std::string("maybe"));
    EXPECT_EQ(call.Get(dtVariant, dtPackedBoolean, &slot, 0, 0, 0, true), csInvalidBooleanValue);
    EXPECT_EQ(call.Dest[0], 0);
    const std::uint8_t bit = 1;
    // For the opposite direction the slot becomes the destination, and the converter stores its
    // result in the object behind the handle.
    call.Target = &slot;
    ASSERT_EQ(call.Get(dtPackedBoolean, dtVariant, &bit, 0, 0), csSuccess);
    // The variant receives the bit as a byte and not as a Boolean, so code that reads it gets 1
    // and not the -1 of a dtBool.
    EXPECT_EQ(obj->Value.VarType(), varByte);
    EXPECT_EQ(obj->Value.AsInteger(), 1);
    objOwner.Reset();
  }
}
