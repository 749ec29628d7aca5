/*
 * Tests the translation table that is read through the Qt resource path, a UTF-16 text with one
 * row a line and 15 fields a row separated by "~". The table is loaded and split once before the
 * tests, which then share the raw bytes and the lines. Some tests check its encoding, its shape
 * and the exact or required texts of chosen rows. Others build it again from the translators'
 * source with TranslationSource and demand the same bytes, or feed the parser small sources made
 * up here. A new row needs changes in several places: the source, the generated table, the row
 * count and, if it must be translated, the list of row blocks.
 */
#include "support/TestPaths.h"
#include "tools/translation-table/TranslationSource.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// The ":/" prefix makes this the Qt resource, not a file on disk; generatedFromSource compares the
// two.
const QString TablePath = QStringLiteral(":/Setup/Resources/translation.csv");
// Rows are numbered from 0, so the last one is 979. The value is fixed here rather than taken from
// the table, so that a lost or added row fails a test.
const int RowCount = 980;

// In column order, so an index here is also a field index in a row. The names only label runs and
// failure messages; no check depends on their wording.
const char *const Languages[] = {"English",
                                 "French",
                                 "German",
                                 "Dutch",
                                 "Spanish",
                                 "Italian",
                                 "Portuguese",
                                 "Czech",
                                 "Polish",
                                 "Russian",
                                 "Greek",
                                 "Chinese (simplified)",
                                 "Chinese (traditional)",
                                 "Korean",
                                 "Japanese"};

// The rows of the program's own texts added after the shared ones: each has a text in every
// language, with English's placeholders. One line a block of rows, first and last.
const int TranslatedRows[][2] = {
    {930, 958}, // the wizard's and the installers' messages, units and reasons
    {959, 963}, // the Windows folder refusals and a refused registry write
    {964, 969}, // the reasons for a refused certificate
    {970, 978}, // refused certificates, unverified server files and refused packages
};

// One row with its expected texts. An empty string in the list is an expectation too: the table
// must have nothing in that field, as row 728 has for German.
struct ListedRow
{
    // Counted from 0, the same number that indexes the lines of the table.
    int row;
    // More than 15 texts would not compile. Fewer would, leaving null pointers at the end that
    // turn into empty strings, so a forgotten last text is then expected to be empty.
    const char *texts[15]; // English first, then the other languages in column order
};

// The rows the installer reads, exactly as the table must hold them (trailing spaces included).
const ListedRow ListedRows[] = {
    {0,
     {"English", "Français", "Deutsch", "Nederlands", "Español", "Italian", "Português (Brasil)", "Čeština", "Polski",
      "Русский", "Ελληνικά ", "简体中文", "繁体中文", "한국 언어", "日本語"}},
    {3,
     {"Next", "Suivant", "Nächste", "Volgende", "Siguiente", "Prossimo", "Próximo", "Další", "Nastepny", "Следующий",
      "Επόμενο", "下一个", "下一個", "다음", "次"}},
    {10,
     {"Close", "Fermer", "Schließen", "Sluiten", "Cerrar", "Chiudi", "Fechar", "Zavřít", "Zamnknij", "Закрыть",
      "Κλείσιμο", "关闭", "關閉", "닫기", "終了"}},
    {259, {"Ok", "Ok", "Ok", "Ok", "OK", "OK", "OK", "OK", "OK", "Ок", "Ok", "确认", "確認", "완료", "OK"}},
    {404,
     {"Previous", "Précédent", "Vorheriges", "Vorige", "Previo", "Precedente", "", "", "Poprzednie", "Предыдущий",
      "Προηγούμενο", "前一个", "", "", "前"}},
    {728, {"Profiles", "Profils", "", "", "", "", "", "", "", "", "", "灯库", "", "", ""}},
    {730,
     {"Uninstall", "Désinstaller", "deinstallieren ", "Verwijderen ", "Desinstalar ", "Disinstalla ", "Desinstalar",
      "Odinstalovat", "Odinstaluj", "Удалить ", "Απεγκατάσταση ", "卸载", "卸载", "제거 ", "アンインストール "}},
    {731,
     {"Finalize installation", "Finalise l'installation", "Schließen Sie die Installation ab ",
      "Installatie voltooien ", "Finalizar instalación ", "Finalizzare l'installazione ", "Finalizar a instalação",
      "Dokončete instalaci", "Zakończ instalację", "", "", "安装完成", "", "", ""}},
    {732,
     {"Select installation directory", "Sélectionnez le dossier d'installation", "Installationsverzeichnis auswählen ",
      "Selecteer installatiemap", "Seleccione el directorio de instalación", "Seleziona la directory di installazione",
      "Selecione o diretório de instalação", "Vyberte instalační adresář", "Wybierz katalog instalacyjny", "", "",
      "安装目录", "", "", ""}},
    {733,
     {"USB Drivers", "Drivers USB", "USB-Treiber ", "USB-stuurprogramma's ", "Controladores USB ", "Driver USB ",
      "Drivers USB", "USB ovladače", "Sterowniki USB", "", "", "USB驱动", "", "", ""}},
    {734,
     {"Manuals", "Manuels", "Anleitungen ", "Handleidingen ", "Manuales ", "Manuali ", "Manuais", "Příručky",
      "Instrukcje", "", "", "使用手册", "", "", ""}},
    {735,
     {"Please enter your admin password to continue",
      "Veuillez entrer votre mot de passe administrateur pour continuer",
      "Bitte geben Sie Ihr Passwort um fortzufahren ", "Voer uw wachtwoord in om door te gaan ",
      "Por favor ingrese su contraseña para continuar", "Si prega di inserire la password per continuare",
      "Por favor, digite sua senha para continuar", "Chcete-li pokračovat, zadejte své heslo",
      "Wprowadź hasło, aby kontynuować", "", "", "请输入您的管理员密码以继续", "", "", ""}},
    {736,
     {"Invalid password", "Mot de passe non valide", "Ungültiges Passwort ", "Ongeldig wachtwoord ",
      "Contraseña invalida", "Password non valida", "Senha inválida", "Neplatné heslo", "Nieprawidłowe hasło", "", "",
      "无效密码", "", "", ""}},
    {737,
     {"Successfull", "Succès", "Erfolgreich ", "Succesvol ", "Exitosa", "Riuscito", "Bem sucedido", "Úspěšný",
      "Odnoszący sukcesy", "", "", "成功", "", "", ""}},
    {738,
     {"Failed", "Échec", "Gescheitert ", "mislukt ", "Fallida", "fallito", "Fracassada", "Nepodařilo se", "Przegrany",
      "", "", "失败", "", "", ""}},
    {739,
     {"Downloading", "Téléchargement de", "wird heruntergeladen ", "downloaden ", "Descargando ", "Download",
      "Baixando", "Stahování", "Ściąganie", "", "", "下载中", "", "", ""}},
    {740,
     {"Uncompress", "Décompresse", "Dekomprimieren ", "Uitpakken ", "descomprimir ", "Decomprimere", "Descompactar",
      "Dekomprimovat", "Rozpakuj", "", "", "解压缩", "", "", ""}},
    {758,
     {"Default", "Par défaut", "Standart", "Standaard", "Pre-determinado", "Predefinito", "Padrão", "Přednastavený",
      "Domyślnie", "По умолчанию", "Προεπιλογή", "默认值", "預設值", "기본", "ﾃﾞﾌｫﾙﾄ "}},
    {759,
     {"Custom", "Personnalisée", "Personalisiert ", "Gepersonaliseerd ", "Personalizado ", "Personalizzato ",
      "Personalizado ", "Personalizované ", "Spersonalizowane ", "Персонализированный ", "Εξατομικευμένο ", "自定义",
      "定制", "맞춤형 ", "パーソナライズされた "}},
    {860,
     {"Software installed by default", "Logiciels installés par défaut", "Standardmäßig installierte Software ",
      "Standaard geïnstalleerde software ", "Software instalado por defecto ",
      "Software installato per impostazione predefinita ", "Software instalado por padrão ",
      "Software je standardně nainstalován ", "Oprogramowanie zainstalowane domyślnie ",
      "Программное обеспечение установлено по умолчанию ", "Λογισμικό εγκατεστημένο από προεπιλογή ", "預設安裝的軟體 ",
      "預設安裝的軟體 ", "기본적으로 설치되는 소프트웨어 ", "デフォルトでインストールされるソフトウェア "}},
    {861,
     {"Use CUSTOM for the other software installation",
      "Utilisez PERSONNALISEE pour l'installation des autres logiciels",
      "Verwenden Sie Personalisiert für die andere Softwareinstallation ",
      "Gebruik Gepersonaliseerd  voor de andere software-installatie ",
      "Utilice Personalizado para la instalación del otro software ",
      "Utilizzare PERSONALIZZATO per l'altra installazione del software ",
      "Use Personalizado  para a instalação de outro software ",
      "Pro instalaci dalšího softwaru použijte Personalizované ",
      "Użyj Spersonalizowane dla innej instalacji oprogramowania ",
      "Используйте Персонализированный  для установки другого программного обеспечения. ",
      "Χρησιμοποιήστε το Εξατομικευμένο για την εγκατάσταση άλλου λογισμικού ", "使用自定义安装其他软件",
      "使用自定义安装其他软件", "다른 소프트웨어 설치에는 CUSTOM을 사용하십시오. ",
      "他のソフトウェアのインストールには CUSTOM を使用します "}},
    {970,
     {"The certificate of the download server %1 is not trusted: %2",
      "Le certificat du serveur de téléchargement %1 n'est pas approuvé : %2",
      "Das Zertifikat des Download-Servers %1 ist nicht vertrauenswürdig: %2",
      "Het certificaat van de downloadserver %1 wordt niet vertrouwd: %2",
      "El certificado del servidor de descarga %1 no es de confianza: %2",
      "Il certificato del server di download %1 non è attendibile: %2",
      "O certificado do servidor de download %1 não é confiável: %2",
      "Certifikátu serveru pro stahování %1 nelze důvěřovat: %2",
      "Certyfikat serwera pobierania %1 nie jest zaufany: %2",
      "Сертификат сервера загрузки %1 не является доверенным: %2",
      "Το πιστοποιητικό του διακομιστή λήψεων %1 δεν είναι αξιόπιστο: %2", "下载服务器 %1 的证书不受信任：%2",
      "下載伺服器 %1 的憑證不受信任：%2", "다운로드 서버 %1의 인증서를 신뢰할 수 없습니다: %2",
      "ダウンロード サーバー %1 の証明書は信頼されていません: %2"}},
    {971,
     {"The files of the download server could not be verified: %1. Nothing was installed.",
      "Les fichiers du serveur de téléchargement n'ont pas pu être vérifiés : %1. Rien n'a été installé.",
      "Die Dateien des Download-Servers konnten nicht überprüft werden: %1. Es wurde nichts installiert.",
      "De bestanden van de downloadserver konden niet worden gecontroleerd: %1. Er is niets geïnstalleerd.",
      "No se pudieron verificar los archivos del servidor de descarga: %1. No se ha instalado nada.",
      "Impossibile verificare i file del server di download: %1. Non è stato installato nulla.",
      "Não foi possível verificar os arquivos do servidor de download: %1. Nada foi instalado.",
      "Soubory serveru pro stahování nebylo možné ověřit: %1. Nic nebylo nainstalováno.",
      "Nie można było zweryfikować plików serwera pobierania: %1. Nic nie zostało zainstalowane.",
      "Не удалось проверить файлы сервера загрузки: %1. Ничего не установлено.",
      "Δεν ήταν δυνατή η επαλήθευση των αρχείων του διακομιστή λήψεων: %1. Δεν εγκαταστάθηκε τίποτα.",
      "无法验证下载服务器的文件：%1。未安装任何内容。", "無法驗證下載伺服器的檔案：%1。未安裝任何內容。",
      "다운로드 서버의 파일을 확인할 수 없습니다: %1. 아무것도 설치되지 않았습니다.",
      "ダウンロード サーバーのファイルを検証できませんでした: %1。何もインストールされていません。"}},
    {972,
     {"its signed list of files could not be fetched", "sa liste de fichiers signée n'a pas pu être récupérée",
      "seine signierte Dateiliste konnte nicht abgerufen werden",
      "de ondertekende lijst met bestanden kon niet worden opgehaald",
      "no se pudo obtener su lista de archivos firmada", "impossibile scaricare il suo elenco di file firmato",
      "não foi possível obter sua lista de arquivos assinada", "jeho podepsaný seznam souborů nebylo možné stáhnout",
      "nie można było pobrać jego podpisanej listy plików", "не удалось получить его подписанный список файлов",
      "δεν ήταν δυνατή η λήψη της υπογεγραμμένης λίστας αρχείων του", "无法获取其已签名的文件列表",
      "無法取得其已簽署的檔案清單", "서명된 파일 목록을 가져올 수 없음", "署名付きファイル一覧を取得できなかった"}},
    {973,
     {"the signature of its list of files is missing or not valid",
      "la signature de sa liste de fichiers est absente ou non valide",
      "die Signatur seiner Dateiliste fehlt oder ist ungültig",
      "de handtekening van de lijst met bestanden ontbreekt of is ongeldig",
      "la firma de su lista de archivos falta o no es válida", "la firma del suo elenco di file manca o non è valida",
      "a assinatura da sua lista de arquivos está ausente ou não é válida",
      "podpis jeho seznamu souborů chybí nebo je neplatný",
      "brak podpisu jego listy plików lub podpis jest nieprawidłowy",
      "подпись его списка файлов отсутствует или недействительна",
      "η υπογραφή της λίστας αρχείων του λείπει ή δεν είναι έγκυρη", "其文件列表的签名缺失或无效",
      "其檔案清單的簽章遺失或無效", "파일 목록의 서명이 없거나 유효하지 않음",
      "ファイル一覧の署名がないか、有効ではない"}},
    {974,
     {"its list of files expired on %1", "sa liste de fichiers a expiré le %1", "seine Dateiliste ist am %1 abgelaufen",
      "de lijst met bestanden is verlopen op %1", "su lista de archivos caducó el %1",
      "il suo elenco di file è scaduto il %1", "sua lista de arquivos expirou em %1",
      "platnost jeho seznamu souborů vypršela %1", "jego lista plików wygasła %1",
      "срок действия его списка файлов истёк %1", "η λίστα αρχείων του έληξε στις %1", "其文件列表已于 %1 过期",
      "其檔案清單已於 %1 過期", "파일 목록이 %1에 만료됨", "ファイル一覧の有効期限が %1 に切れた"}},
    {975,
     {"its signed list of files cannot be read", "sa liste de fichiers signée est illisible",
      "seine signierte Dateiliste kann nicht gelesen werden",
      "de ondertekende lijst met bestanden kan niet worden gelezen", "no se puede leer su lista de archivos firmada",
      "impossibile leggere il suo elenco di file firmato", "não é possível ler sua lista de arquivos assinada",
      "jeho podepsaný seznam souborů nelze přečíst", "nie można odczytać jego podpisanej listy plików",
      "не удаётся прочитать его подписанный список файлов",
      "δεν είναι δυνατή η ανάγνωση της υπογεγραμμένης λίστας αρχείων του", "无法读取其已签名的文件列表",
      "無法讀取其已簽署的檔案清單", "서명된 파일 목록을 읽을 수 없음", "署名付きファイル一覧を読み取れない"}},
    {976,
     {"%1 does not match its signed list of files", "%1 ne correspond pas à sa liste de fichiers signée",
      "%1 stimmt nicht mit seiner signierten Dateiliste überein",
      "%1 komt niet overeen met de ondertekende lijst met bestanden", "%1 no coincide con su lista de archivos firmada",
      "%1 non corrisponde al suo elenco di file firmato", "%1 não corresponde à sua lista de arquivos assinada",
      "%1 neodpovídá jeho podepsanému seznamu souborů", "%1 nie zgadza się z jego podpisaną listą plików",
      "%1 не соответствует его подписанному списку файлов",
      "το %1 δεν αντιστοιχεί στην υπογεγραμμένη λίστα αρχείων του", "%1 与其已签名的文件列表不符",
      "%1 與其已簽署的檔案清單不符", "%1이(가) 서명된 파일 목록과 일치하지 않음",
      "%1 が署名付きファイル一覧と一致しない"}},
    {977,
     {"its checksum does not match", "sa somme de contrôle ne correspond pas", "seine Prüfsumme stimmt nicht überein",
      "de controlesom komt niet overeen", "su suma de comprobación no coincide", "il checksum non corrisponde",
      "a soma de verificação não confere", "kontrolní součet nesouhlasí", "suma kontrolna się nie zgadza",
      "контрольная сумма не совпадает", "το άθροισμα ελέγχου δεν ταιριάζει", "校验和不匹配", "總和檢查碼不符",
      "체크섬이 일치하지 않음", "チェックサムが一致しない"}},
    {978,
     {"not on a verified list of files", "absent d'une liste de fichiers vérifiée",
      "nicht in einer überprüften Dateiliste", "niet op een gecontroleerde lijst met bestanden",
      "no figura en una lista de archivos verificada", "non presente in un elenco di file verificato",
      "não consta de uma lista de arquivos verificada", "není na ověřeném seznamu souborů",
      "brak na zweryfikowanej liście plików", "отсутствует в проверенном списке файлов",
      "δεν υπάρχει σε επαληθευμένη λίστα αρχείων", "不在已验证的文件列表中", "不在已驗證的檔案清單中",
      "확인된 파일 목록에 없음", "検証済みのファイル一覧にない"}},
};

// Gives the same empty result for a file that cannot be opened and for an empty one. Callers
// therefore check for emptiness or compare with bytes already known not to be empty.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    // Opened without QIODevice::Text, so "\r\n" arrives untouched on every platform; the line-end
    // counts and the byte comparisons rely on that.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The table's text after the byte-order mark, decoded strictly as UTF-16 little-endian.
QString DecodeTable(const QByteArray &bytes, bool *valid)
{
    // Receives the decoder's counts of invalid and left-over input, so the validity test has to
    // come after the conversion.
    QTextCodec::ConverterState state;
    // The first two bytes are skipped by position, whatever they are; whether they really were the
    // mark FF FE is only reported through *valid. The codec is named with its byte order, so
    // nothing is guessed from the content.
    const QString text =
        QTextCodec::codecForName("UTF-16LE")->toUnicode(bytes.constData() + 2, bytes.size() - 2, &state);
    *valid =
        bytes.startsWith("\xFF\xFE") && bytes.size() % 2 == 0 && state.invalidChars == 0 && state.remainingChars == 0;
    // The text is returned even when *valid is false, so a caller that cares must look at the
    // flag.
    return text;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, after initTestCase. A slot ending
// in _data is not a test itself: it supplies the rows of values with which the slot of the same
// name is run, once for each row.
class TestTranslationTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void encodingAndLineEnds();
    void rowsAndFields();
    void listedRows_data();
    void listedRows();
    void translatedRows_data();
    void translatedRows();
    void generatedFromSource();
    void sourceErrors_data();
    void sourceErrors();
    void sourceQuotes();

private:
    // The whole table as stored, byte-order mark included, for the checks that compare bytes.
    QByteArray bytes;
    // The decoded rows without their line ends, indexed by row number. A well-formed table gives
    // 981 entries, because the text after the last line end is an empty one.
    QStringList lines;
};

// Qt Test calls this once before the other slots and runs none of them if a check here fails, so
// they can count on a table having been loaded.
void TestTranslationTable::initTestCase()
{
    bytes = ReadAll(TablePath);
    QVERIFY(!bytes.isEmpty());
    bool valid = false;
    // The flag is not looked at here; encodingAndLineEnds decodes the bytes again and reports bad
    // encoding as a failure of its own. The split keeps empty pieces, so a blank line would still
    // hold its place and the row numbers after it would not shift.
    lines = DecodeTable(bytes, &valid).split(QStringLiteral("\r\n"));
}

// Checks the raw form of the table before anything is said about its rows.
void TestTranslationTable::encodingAndLineEnds()
{
    QVERIFY(bytes.startsWith("\xFF\xFE"));
    bool valid = false;
    const QString text = DecodeTable(bytes, &valid);
    QVERIFY2(valid, "not clean UTF-16 little-endian with a byte-order mark");
    // The mark's two bytes were cut off before decoding, so one found here would be a second mark,
    // sitting in front of the first field of row 0.
    QVERIFY(!text.startsWith(QChar(0xFEFF)));
    QVERIFY(text.endsWith(QStringLiteral("\r\n")));
    // The three counts work together. With 980 pairs, 980 line feeds and 980 carriage returns,
    // each of these characters belongs to a pair. A lone line feed inside a text would leave the
    // pairs at 980 but bring the line feeds to 981.
    QCOMPARE(text.count(QStringLiteral("\r\n")), RowCount);
    QCOMPARE(text.count(QLatin1Char('\n')), RowCount);
    QCOMPARE(text.count(QLatin1Char('\r')), RowCount);
}

void TestTranslationTable::rowsAndFields()
{
    // Each row ends with "\r\n", the last one too, so splitting 980 rows gives 981 pieces. The
    // extra piece must be empty, or there would be text after the last line end.
    QCOMPARE(lines.size(), RowCount + 1);
    QCOMPARE(lines.last(), QString());
    // Fourteen separators make fifteen fields, empty ones included. The check leaves the function
    // at the first bad row, so only that row is named.
    for (int row = 0; row < RowCount; ++row)
        QVERIFY2(lines.at(row).count(QLatin1Char('~')) == 14, qPrintable(QStringLiteral("row %1").arg(row)));
}

// Makes one run for each listed row, named after its number, so a wrong text in one row does not
// hide the others.
void TestTranslationTable::listedRows_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("texts");
    for (const ListedRow &listed : ListedRows) {
        QStringList texts;
        // The literals are read as UTF-8, so the compiler has to store them in that encoding or
        // the accented and Asian texts would not match.
        for (const char *text : listed.texts)
            texts << QString::fromUtf8(text);
        QTest::newRow(qPrintable(QStringLiteral("row %1").arg(listed.row))) << listed.row << texts;
    }
}

void TestTranslationTable::listedRows()
{
    QFETCH(int, row);
    QFETCH(QStringList, texts);
    // Guards the at() below, which must not be given an index outside the list. A row number of
    // 980 would pass here, but it names the empty last piece and then fails on the number of
    // fields.
    QVERIFY(row < lines.size());
    const QStringList fields = lines.at(row).split(QLatin1Char('~'));
    // Must come before the loop: a failed comparison leaves the function, so at() is never asked
    // for a field that a short row lacks.
    QCOMPARE(fields.size(), 15);
    for (int language = 0; language < 15; ++language) {
        // The comparison is exact, and the quotes in the message make a missing trailing space
        // visible. All three texts go into one arg() call on purpose: rows such as 970 contain
        // "%1" themselves, and chained calls would fill that instead of the message's own marker.
        QVERIFY2(fields.at(language) == texts.at(language),
                 qPrintable(QStringLiteral("%1: \"%2\", expected \"%3\"")
                                .arg(QLatin1String(Languages[language]), fields.at(language), texts.at(language))));
    }
}

// Makes one run for each row and language. The blocks hold 29, 5, 6 and 9 rows, 49 in all, and
// with 14 languages each that gives 686 runs.
void TestTranslationTable::translatedRows_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("language");
    for (const auto &block : TranslatedRows) {
        // Both ends of a block belong to it, so {959, 963} covers five rows.
        for (int row = block[0]; row <= block[1]; ++row) {
            // Starts at 1 because English, column 0, is the text that the others are compared
            // with.
            for (int language = 1; language < 15; ++language)
                QTest::newRow(qPrintable(QStringLiteral("row %1 %2").arg(row).arg(QLatin1String(Languages[language]))))
                    << row << language;
        }
    }
}

// A text that lost or gained a placeholder shows a raw "%1" or drops a folder name; one with
// spaces around it is laid out off by one.
void TestTranslationTable::translatedRows()
{
    QFETCH(int, row);
    QFETCH(int, language);
    QVERIFY(row < lines.size());
    const QStringList fields = lines.at(row).split(QLatin1Char('~'));
    // value() gives an empty string for a field that is not there, so a row that is too short
    // fails with the messages below instead of an invalid index.
    const QString english = fields.value(0);
    const QString text = fields.value(language);
    // Collects each "%" followed by digits. The result is sorted because word order differs
    // between languages: "%2 ... %1" and "%1 ... %2" both give "%1", "%2". Repeats are kept, so a
    // text that uses "%1" twice does not match an English one that uses it once.
    const auto placeholders = [](const QString &t) {
        QStringList found;
        QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("%\\d+")).globalMatch(t);
        while (it.hasNext())
            found << it.next().captured();
        found.sort();
        return found;
    };
    // Without this, an empty English text would let a translation without placeholders pass.
    QVERIFY2(!english.isEmpty(), "no English text");
    QVERIFY2(!text.isEmpty(), "no text");
    QCOMPARE(text, text.trimmed());
    QCOMPARE(placeholders(text), placeholders(english));
}

// The shipped table is exactly what the generator makes of the translators' source.
void TestTranslationTable::generatedFromSource()
{
    // LMSETUP_SOURCE_DIR has to be a string literal, since it is joined to the path at compile
    // time. The file is read from the source tree, so the test needs that tree to be present when
    // it runs.
    const QByteArray source = ReadAll(QStringLiteral(LMSETUP_SOURCE_DIR "/resources/translation-source.txt"));
    QVERIFY(!source.isEmpty());
    QVector<QStringList> rows;
    QString error;
    QVERIFY2(TranslationSource::Parse(source, rows, &error), qPrintable(error));
    // Parsing can succeed on a source that declares another number of rows, so the count is
    // compared separately.
    QCOMPARE(rows.size(), RowCount);
    const QByteArray generated = TranslationSource::BuildTable(rows);
    // Compares whole bytes, so the mark, the separators and the line ends have to agree as well as
    // the texts. A plain condition is used so that the failure says which target to run.
    QVERIFY2(generated == bytes, "resources/translation.csv is stale: run the update-translation-table target");
    // Closes the triangle: the file in the source tree must also equal the resource. It differs,
    // for example, when the file was regenerated but the resource still holds the earlier content.
    QCOMPARE(ReadAll(QStringLiteral(LMSETUP_SOURCE_DIR "/resources/translation.csv")), bytes);
}

// Each source breaks one rule, and the expected message is given in full, with its line number
// counted from 1.
void TestTranslationTable::sourceErrors_data()
{
    // Qt Test stores a bare string literal as a QString. That suits the error column, but the
    // sources have to be wrapped in QByteArray to match the type of this one.
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("error");

    QTest::newRow("no row count") << QByteArray("[0]\nen = English\n") << "line 1: a row before the \"rows = N\" line";
    // With "rows = 2" the valid numbers are 0 and 1, so 2 is the first one refused.
    QTest::newRow("row beyond the count") << QByteArray("rows = 2\n[2]\n") << "line 2: row number outside 0 to 1";
    // The second heading is refused although neither has a text below it; the heading alone claims
    // the row.
    QTest::newRow("row twice") << QByteArray("rows = 2\n[1]\n[1]\n") << "line 3: row 1 appears twice";
    // Portuguese has a column in the table, but the bare code "pt" is not accepted for it.
    QTest::newRow("unknown language") << QByteArray("rows = 1\n[0]\npt = Olá\n")
                                      << "line 3: unknown language code \"pt\"";
    QTest::newRow("language twice") << QByteArray("rows = 1\n[0]\nfr = Oui\nfr = Non\n")
                                    << "line 4: language \"fr\" appears twice in row 0";
    // "~" separates the fields of the built table, so "a~b" would become two fields and push the
    // later languages one column along.
    QTest::newRow("tilde in a text") << QByteArray("rows = 1\n[0]\nen = a~b\n")
                                     << "line 3: a text cannot contain \"~\"";
    QTest::newRow("stray line") << QByteArray("rows = 1\n[0]\njust words\n")
                                << "line 3: expected \"[row]\" or \"code = text\"";
    QTest::newRow("not UTF-8") << QByteArray("rows = 1\n[0]\nen = \xE9t\xE9\n")
                               << "line 0: the file is not valid UTF-8";
}

void TestTranslationTable::sourceErrors()
{
    QFETCH(QByteArray, source);
    QFETCH(QString, error);
    QVector<QStringList> rows;
    QString message;
    // Only the refusal and its message are tested; what a failed parse leaves in the rows is not
    // looked at.
    QVERIFY(!TranslationSource::Parse(source, rows, &message));
    QCOMPARE(message, error);
}

// Covers what a valid source may contain: a comment, blank lines, "\r\n" line ends, rows out of
// order, a row left out, and texts with and without quotes.
void TestTranslationTable::sourceQuotes()
{
    const QByteArray source("# comment\r\nrows = 3\r\n\r\n[2]\r\nen =   Plain   \r\nde = \"Mit Leerzeichen \"\r\n"
                            "[0]\r\nja = \"\"\r\nko = \"\"quoted\"\"\r\n");
    QVector<QStringList> rows;
    QString error;
    QVERIFY2(TranslationSource::Parse(source, rows, &error), qPrintable(error));
    QCOMPARE(rows.size(), 3);
    // Spaces around a text without quotes are dropped.
    QCOMPARE(rows.at(2).at(0), QStringLiteral("Plain"));
    // Quotes keep the trailing space, which texts such as the German one in row 730 need.
    QCOMPARE(rows.at(2).at(2), QStringLiteral("Mit Leerzeichen "));
    // A pair of quotes with nothing between them is an empty text.
    QCOMPARE(rows.at(0).at(14), QString());
    // Only the outer pair of quotes is removed, so a text that should itself be in quotes is
    // written with two pairs.
    QCOMPARE(rows.at(0).at(13), QStringLiteral("\"quoted\""));
    // Row 1 has no heading in the source, yet it exists with 15 empty texts, so the rows after it
    // keep their numbers.
    QCOMPARE(rows.at(1), QStringList(QVector<QString>(15).toList()));
    // Two bytes for the mark, then two for each UTF-16 unit. Each of the 3 rows has 14 separators
    // and 2 line-end characters, 16 units; the texts add 5 for Plain, 16 for the German one with
    // its space and 8 for the quoted word. That is 77 units, so 156 bytes.
    QCOMPARE(TranslationSource::BuildTable(rows).size(), 2 + 2 * (3 * 16 + 5 + 16 + 8));
}

// Supplies a main() with a QCoreApplication, so the test runs without a display. The .moc include
// that follows is needed because a class with Q_OBJECT is defined in this source file rather than
// in a header.
QTEST_GUILESS_MAIN(TestTranslationTable)
#include "tst_translationtable.moc"
