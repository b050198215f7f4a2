// MD5 over GBK bytes, GBK conversion and the letter-pair encoding.
#include "codec/gbk.h"
#include "codec/letterpairs.h"
#include "codec/md5.h"
#include "codec/querytoken.h"

#include <QtTest>

class TestByteCodecs : public QObject
{
    Q_OBJECT

private slots:
    void md5_data();
    void md5();
    void gbk_data();
    void gbk();
    void gbkInvalidBytes();
    void letterPairsExamples();
    void letterPairsRoundTrip();
    void letterPairsRejects_data();
    void letterPairsRejects();
    void queryTokenCut_data();
    void queryTokenCut();
};

void TestByteCodecs::md5_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("digest");

    // RFC 1321, appendix A.5.
    QTest::newRow("empty") << "" << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("a") << "a" << "0cc175b9c0f1b6a831c399e269772661";
    QTest::newRow("abc") << "abc" << "900150983cd24fb0d6963f7d28e17f72";
    QTest::newRow("message digest") << "message digest" << "f96b697d7cb7938d525a2f31aaf161d0";
    QTest::newRow("alphabet") << "abcdefghijklmnopqrstuvwxyz" << "c3fcd3d76192e4007dfb496cca67e13b";
    QTest::newRow("alnum") << "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                           << "d174ab98d277d9f5a5611c2c9f419d9f";
    QTest::newRow("8 x 1234567890") << QString("1234567890").repeated(8)
                                    << "57edf4a22be3c955ac49da2e2107b67a";
    // Padding boundaries: the length field fits in the last block or needs one more.
    QTest::newRow("55 bytes") << QString(55, 'a') << "ef1772b6dff9a122358552954ad0df65";
    // MD5 pads with one 0x80 byte and an eight-byte length. 55 bytes plus those 9 fill one 64-byte
    // block exactly, 56 bytes spill into a second block, and 64 bytes need a whole extra block for
    // the padding.
    QTest::newRow("56 bytes") << QString(56, 'a') << "3b0c8ac703f828b04c6c197006d17218";
    QTest::newRow("63 bytes") << QString(63, 'a') << "b06521f39153d618550606be297466d5";
    QTest::newRow("64 bytes") << QString(64, 'a') << "014842d480b571495a4a0363793f7367";
    // Chinese text is hashed over its GBK bytes, two per character.
    QTest::newRow("chinese") << u"中文病历"_qs << "e56a9e426833149d697b7683e10704e3";
    // Mixed text shows that ASCII stays one byte each while each Chinese character takes two, all
    // hashed as one byte string.
    QTest::newRow("mixed") << u"医生a1"_qs << "c10172b6c2200c7205eed934ff423113";
}

void TestByteCodecs::md5()
{
    QFETCH(QString, text);
    QFETCH(QString, digest);
    // Md5Hex gives the digest as 32 lower-case hexadecimal digits, the form of every expected
    // string above.
    QCOMPARE(Md5Hex(text), digest);
}

void TestByteCodecs::gbk_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // roundTrip says whether FromGbk must give the text back. Rows whose character has no GBK form
    // of its own are checked in one direction only.
    QTest::addColumn<bool>("roundTrip");

    // ASCII passes through unchanged, one byte per character.
    QTest::newRow("ascii") << "Ab1 ~" << QByteArray("Ab1 ~") << true;
    QTest::newRow("chinese") << u"中病"_qs << QByteArray("\xD6\xD0\xB2\xA1") << true;
    QTest::newRow("pinyin letter") << u"é"_qs << QByteArray("\xA8\xA6") << true;
    QTest::newRow("mixed") << u"a中b"_qs << QByteArray("a\xD6\xD0" "b") << true;
    // Not double-byte in GBK: the low byte of the UTF-16 code unit.
    QTest::newRow("hangul") << u"가"_qs << QByteArray(1, '\0') << false;
    // The euro sign comes out as a single byte, so decoding that byte is not checked against it.
    QTest::newRow("euro is single-byte") << u"€"_qs << QByteArray("\xAC") << false;
    QTest::newRow("latin-1 not in GBK") << u"\u00FF"_qs << QByteArray("\xFF") << false;
}

void TestByteCodecs::gbk()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, roundTrip);

    QCOMPARE(ToGbk(text), bytes);
    // The reverse direction is checked only when the row marks the conversion as reversible.
    if (roundTrip)
        QCOMPARE(FromGbk(bytes), text);
}

void TestByteCodecs::gbkInvalidBytes()
{
    // A lead byte without a valid trail byte, and a lead byte cut off at the end.
    QCOMPARE(FromGbk(QByteArray("a\x81\x20" "b")), u"a\uFFFD b"_qs);
    // A lead byte with nothing after it also becomes U+FFFD, placed after the complete character
    // before it.
    QCOMPARE(FromGbk(QByteArray("\xD6\xD0\xD6")), u"中\uFFFD"_qs);
    // Empty bytes decode to an empty string.
    QCOMPARE(FromGbk(QByteArray()), QString());
}

void TestByteCodecs::letterPairsExamples()
{
    // Each byte becomes two letters from A to P. The examples fit one letter per half-byte, high
    // half first: 0x4F gives E for 4 and P for 15, and 0x12 0xA0 gives BC then KA.
    QCOMPARE(EncodeLetterPairs(QByteArray(1, '\x00')), QStringLiteral("AA"));
    QCOMPARE(EncodeLetterPairs(QByteArray(1, '\x4F')), QStringLiteral("EP"));
    QCOMPARE(EncodeLetterPairs(QByteArray(1, '\xFF')), QStringLiteral("PP"));
    QCOMPARE(EncodeLetterPairs(QByteArray("\x12\xA0")), QStringLiteral("BCKA"));
    // An empty array encodes to empty text, yet decoding empty text is refused (see
    // letterPairsRejects).
    QCOMPARE(EncodeLetterPairs(QByteArray()), QString());
    // Decoding works pair by pair and keeps a zero byte inside the array, which is why the
    // expected array is built with an explicit length of 3.
    QCOMPARE(DecodeLetterPairs(QStringLiteral("EPPPAA")), std::optional(QByteArray("\x4F\xFF\x00", 3)));
}

void TestByteCodecs::letterPairsRoundTrip()
{
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    // Every byte value 0 to 255 is checked, plus a server address in GBK as a typical payload.
    const QByteArray server = ToGbk(u"http://10.0.0.8:8750/病历/"_qs);
    for (const QByteArray &bytes : {all, server}) {
        const QString text = EncodeLetterPairs(bytes);
        // The text is always exactly twice as long as the bytes.
        QCOMPARE(text.size(), bytes.size() * 2);
        QCOMPARE(DecodeLetterPairs(text), std::optional(bytes));
    }
}

void TestByteCodecs::letterPairsRejects_data()
{
    QTest::addColumn<QString>("text");
    // Empty text is refused even though an empty array encodes to it, so decoding never yields an
    // empty array.
    QTest::newRow("empty") << "";
    // A lone trailing letter cannot form a byte.
    QTest::newRow("odd length") << "AAB";
    QTest::newRow("below A") << "A@";
    // Q and Z lie beyond the sixteen letters A to P; the first and second letters of a pair are
    // checked alike.
    QTest::newRow("beyond P first") << "QA";
    QTest::newRow("beyond P second") << "AZ";
    // Lower-case letters are refused; only the upper-case letters A to P count.
    QTest::newRow("lower case") << "aa";
    QTest::newRow("digit") << "A1";
    QTest::newRow("chinese") << u"中A"_qs;
}

void TestByteCodecs::letterPairsRejects()
{
    QFETCH(QString, text);
    // Any refused text gives nullopt, never the bytes decoded before the fault.
    QCOMPARE(DecodeLetterPairs(text), std::nullopt);
}

void TestByteCodecs::queryTokenCut_data()
{
    QTest::addColumn<QString>("text1");
    QTest::addColumn<QString>("text2");
    QTest::addColumn<QString>("text3");
    QTest::addColumn<QString>("token");
    // Shares of three, four and five characters: the first three of ABCDEFG give ABC, the last
    // four of HIJKLMNOP give MNOP, and the last five of QRSTUVWXYZ give VWXYZ.
    QTest::newRow("long texts") << "ABCDEFG" << "HIJKLMNOP" << "QRSTUVWXYZ" << "ABCMNOPVWXYZ";
    QTest::newRow("exact shares") << "ABC" << "DEFG" << "HIJKL" << "ABCDEFGHIJKL";
    // Texts shorter than their share give all their characters with no padding, so the token can
    // be shorter than twelve.
    QTest::newRow("short texts give all they have") << "A" << "BC" << "DEF" << "ABCDEF";
    QTest::newRow("empty texts") << "" << "" << "" << "";
    // Counting is by QString character, so each Chinese character counts as one: 中文病, then 生护士长,
    // then 二三四五六.
    QTest::newRow("chinese counted by character") << u"中文病历"_qs << u"医生护士长"_qs << u"一二三四五六"_qs
                                                  << u"中文病生护士长二三四五六"_qs;
}

void TestByteCodecs::queryTokenCut()
{
    QFETCH(QString, text1);
    QFETCH(QString, text2);
    QFETCH(QString, text3);
    QFETCH(QString, token);
    QCOMPARE(CutQueryToken(text1, text2, text3), token);
}

QTEST_APPLESS_MAIN(TestByteCodecs)
#include "tst_bytecodecs.moc"
