// Writes a realistic, deterministic library database for the demo and the benchmarks:
//   kovedar_demodb demo|bench OUTFILE
// The same size and seed give the same database for the same "now" (KOV_DEMO_NOW, "yyyy-MM-dd hh:mm:ss",
// defaults to the machine's clock, since the loans run up to today). KOV_DEMO_SEED changes the seed.
// It talks to SQLite directly: one transaction, prepared statements, indexes built after the rows.

#include "LibrarySchema.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// Scale of one run: readers and records get ids 1..count, loans is the target total spread over
// the days, and seed starts the generator.
struct Size {
    int readers;
    int records;
    long long loans;
    std::uint64_t seed;
};

// splitmix64: small, fast and the same on every platform (the standard distributions are not).
class Random
{
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next()
    {
        // Each call adds a fixed odd increment to the state and mixes the result, so the sequence
        // depends only on the seed and the number of calls.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits and scales them by 2^-53, which gives a double in [0, 1) that never
    // reaches 1.
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Floors uniform()*n, so the result lies in 0..n-1 for a positive n; n = 0 gives 0.
    int below(int n) { return int(uniform() * n); }
    // Inclusive at both ends: between(3, 20) draws below(18), which gives 3..20.
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool chance(double p) { return uniform() < p; }
    template <typename T, size_t N> const T &pick(const std::array<T, N> &items)
    {
        return items[size_t(below(int(N)))];
    }
    // Index drawn with the given weights.
    int weighted(const double *weights, int count)
    {
        double total = 0;
        for (int i = 0; i < count; ++i)
            total += weights[i];
        // Walks the weights and subtracts each one in turn. Example: weights {1, 3} and x = 2.5;
        // 2.5 is not below 1, so x becomes 1.5, which is below 3, giving index 1. A zero weight is
        // never chosen this way.
        double x = uniform() * total;
        for (int i = 0; i < count; ++i) {
            if (x < weights[i])
                return i;
            x -= weights[i];
        }
        // Reached only when rounding leaves x at the total, or when every weight is 0; the last
        // index is returned.
        return count - 1;
    }

private:
    std::uint64_t m_state;
};

// Days since 1970-01-01 of a civil date and back (proleptic Gregorian).
long long daysFromCivil(int y, int m, int d)
{
    // Moves January and February into the previous year, so each year runs March to February and
    // the leap day falls last. era counts 400-year cycles and rounds toward minus infinity for
    // negative years.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Day within the March-based year: (153*index+2)/5 follows the 30/31 month pattern, e.g. March
    // gives 0 and April gives 31.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + unsigned(d) - 1;
    // Day within the 400-year era: a leap day every 4 years, less one every 100.
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The offset makes 1970-01-01 come out as 0.
    return era * 146097 + doe - 719468;
}

void civilFromDays(long long z, int &y, int &m, int &d)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Year of the era, found by taking out the leap days already counted before dividing by 365.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    // Undoes the March-based year: January and February go back into the next calendar year.
    y = int(yoe) + int(era * 400) + (m <= 2);
}

int weekdayOf(long long days) // 0 = Sunday
{
    // Day 0 is a Thursday (4). Adding 11 instead of 4 keeps the sum positive even when days % 7 is
    // negative. Example: days = 3 gives (3+11)%7 = 0, Sunday.
    return int(((days % 7) + 11) % 7);
}

// "yyyy-MM-dd hh:mm:ss" with ".fff" only for non-zero milliseconds: the form the schema demands.
void formatDateTime(char *out, long long days, int secondOfDay, int millis)
{
    int y, m, d;
    civilFromDays(days, y, m, d);
    // Example: 45296 seconds gives hh 12, mi 754 % 60 = 34 and ss 56, printed as 12:34:56.
    const int hh = secondOfDay / 3600, mi = secondOfDay / 60 % 60, ss = secondOfDay % 60;
    auto two = [](char *p, int v) {
        p[0] = char('0' + v / 10);
        p[1] = char('0' + v % 10);
    };
    // Assumes a four-digit year; out needs room for 24 characters.
    out[0] = char('0' + y / 1000);
    out[1] = char('0' + y / 100 % 10);
    out[2] = char('0' + y / 10 % 10);
    out[3] = char('0' + y % 10);
    out[4] = '-';
    two(out + 5, m);
    out[7] = '-';
    two(out + 8, d);
    out[10] = ' ';
    two(out + 11, hh);
    out[13] = ':';
    two(out + 14, mi);
    out[16] = ':';
    two(out + 17, ss);
    // millis 7 prints ".007"; millis 0 ends the text after 19 characters.
    if (millis > 0) {
        out[19] = '.';
        out[20] = char('0' + millis / 100);
        out[21] = char('0' + millis / 10 % 10);
        out[22] = char('0' + millis % 10);
        out[23] = '\0';
    } else {
        out[19] = '\0';
    }
}

class Database
{
public:
    explicit Database(const std::string &path)
    {
        // Any existing file at the path is deleted first, so each run starts from an empty
        // database.
        std::remove(path.c_str());
        if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK)
            throw std::runtime_error("cannot create " + path + ": " + sqlite3_errmsg(m_db));
    }
    ~Database() { sqlite3_close(m_db); }
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    void exec(const char *sql)
    {
        char *error = nullptr;
        // sqlite3_exec runs every statement in sql in turn. Its error text must be released with
        // sqlite3_free, and the exception quotes at most 200 characters of the statement.
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error(std::string(message) + " in: " + std::string(sql).substr(0, 200));
        }
    }
    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

class Insert
{
public:
    Insert(Database &db, const char *sql) : m_db(db)
    {
        // -1 lets SQLite read sql up to its terminator; only the first statement is prepared.
        if (sqlite3_prepare_v2(db.handle(), sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("cannot prepare: ") + sqlite3_errmsg(db.handle()));
    }
    ~Insert() { sqlite3_finalize(m_stmt); }
    Insert(const Insert &) = delete;
    Insert &operator=(const Insert &) = delete;

    Insert &integer(int column, long long value)
    {
        // Column numbers are 1-based, as in SQLite's binding calls.
        sqlite3_bind_int64(m_stmt, column, value);
        return *this;
    }
    Insert &real(int column, double value)
    {
        sqlite3_bind_double(m_stmt, column, value);
        return *this;
    }
    // The text must live until run(): the buffers are the caller's.
    Insert &text(int column, const char *value)
    {
        // SQLITE_STATIC makes SQLite keep the pointer without copying, hence the lifetime rule; a
        // null pointer binds SQL NULL.
        if (value)
            sqlite3_bind_text(m_stmt, column, value, -1, SQLITE_STATIC);
        else
            sqlite3_bind_null(m_stmt, column);
        return *this;
    }
    Insert &text(int column, const std::string &value) { return text(column, value.c_str()); }
    Insert &null(int column)
    {
        sqlite3_bind_null(m_stmt, column);
        return *this;
    }
    void run()
    {
        // One step completes an INSERT. Any other result, such as a constraint violation, throws.
        if (sqlite3_step(m_stmt) != SQLITE_DONE)
            throw std::runtime_error(std::string("insert failed: ") + sqlite3_errmsg(m_db.handle()));
        // Resetting and clearing the bindings lets the next row reuse the prepared statement. Any
        // column not bound again for that row becomes NULL.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

private:
    Database &m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

// Runs the schema's tables and returns its indexes, to be built after the rows are in (faster
// than keeping them up to date row by row).
std::vector<std::string> createTables(Database &db)
{
    std::vector<std::string> indexes;
    const char *sql = kLibrarySchema;
    // Prepares the schema one statement at a time, with tail pointing at the rest, until the text
    // is used up.
    while (sql && *sql) {
        sqlite3_stmt *stmt = nullptr;
        const char *tail = nullptr;
        if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt, &tail) != SQLITE_OK)
            throw std::runtime_error(std::string("schema: ") + sqlite3_errmsg(db.handle()));
        // stmt is null when only whitespace or comments remain before the next statement; nothing
        // is run for it.
        if (stmt) {
            const std::string text = sqlite3_sql(stmt);
            // Any statement whose text contains CREATE INDEX is kept rather than run; main runs
            // these after the loans are written.
            if (text.find("CREATE INDEX") != std::string::npos) {
                indexes.push_back(text);
            } else if (sqlite3_step(stmt) != SQLITE_DONE) {
                sqlite3_finalize(stmt);
                throw std::runtime_error(std::string("schema: ") + sqlite3_errmsg(db.handle()));
            }
            sqlite3_finalize(stmt);
        }
        sql = tail;
    }
    return indexes;
}

struct Department {
    int org;
    const char *dispName;
    const char *fullName;
    const char *classPrefix; // for the readers' class ("Addr")
};

// Two departments share the display name "外国语学院"; readers of code 99 have no department row.
const std::array<Department, 20> kDepartments = {{
    {1, "计算机学院", "计算机科学与技术学院", "计科"},
    {2, "数学学院", "数学与统计学院", "数统"},
    {3, "物理学院", "物理与电子工程学院", "物电"},
    {4, "化学学院", "化学化工学院", "化工"},
    {5, "文学院", "文学院", "汉语言"},
    {6, "外国语学院", "外国语学院（本部）", "英语"},
    {7, "外国语学院", "外国语学院（东校区）", "日语"},
    {8, "经管学院", "经济与管理学院", "经管"},
    {9, "法学院", "法学院", "法学"},
    {10, "历史学院", "历史文化学院", "历史"},
    {11, "美术学院", "美术与设计学院", "美设"},
    {12, "体育学院", "体育学院", "体教"},
    {13, "教育学院", "教育科学学院", "教育"},
    {14, "生科学院", "生命科学学院", "生科"},
    {15, "机械学院", "机械工程学院", "机械"},
    {16, "土建学院", "土木与建筑工程学院", "土木"},
    {17, "医学院", "基础医学院", "临床"},
    {18, "马院", "马克思主义学院", "思政"},
    {19, "图书馆", "图书馆", "图情"},
    {20, "后勤处", "后勤管理处", "后勤"},
}};
// Readers with this Org have no C_PatronOrg row, so joins on Org drop them.
constexpr int kMissingOrg = 99;

struct ReaderType {
    int rank;
    const char *name;
    double share;    // of all readers
    double activity; // loans per reader, relative
};
// The shares sum to 1.0 and serve as weights when drawing a reader's type. activity scales how
// much that type borrows.
const std::array<ReaderType, 7> kReaderTypes = {{
    {1, "本科生", 0.70, 1.0},
    {2, "硕士研究生", 0.14, 1.8},
    {3, "博士研究生", 0.03, 2.5},
    {4, "教师", 0.07, 1.6},
    {5, "职工", 0.03, 0.5},
    {6, "校外读者", 0.02, 0.4},
    {7, "临时读者", 0.01, 0.2},
}};

// Every card status the program knows, and 3 (1 + 2), which it does not.
const std::array<int, 23> kStatuses = {0,  1,  2,  4,  8,   10,  16,  32,  36,  64,  66, 68,
                                       72, 74, 96, 98, 128, 136, 192, 256, 320, 328, 3};

// Drawn uniformly; the last four entries are two-character surnames.
const std::array<const char *, 100> kSurnames = {
    "王", "李", "张", "刘", "陈", "杨", "黄",   "赵",   "吴",   "周",  "徐", "孙", "马", "朱", "胡",
    "郭", "何", "高", "林", "罗", "郑", "梁",   "谢",   "宋",   "唐",  "许", "韩", "冯", "邓", "曹",
    "彭", "曾", "肖", "田", "董", "袁", "潘",   "于",   "蒋",   "蔡",  "余", "杜", "叶", "程", "苏",
    "魏", "吕", "丁", "任", "沈", "姚", "卢",   "姜",   "崔",   "钟",  "谭", "陆", "汪", "范", "金",
    "石", "廖", "贾", "夏", "韦", "付", "方",   "白",   "邹",   "孟",  "熊", "秦", "邱", "江", "尹",
    "薛", "闫", "段", "雷", "侯", "龙", "史",   "陶",   "黎",   "贺",  "顾", "毛", "郝", "龚", "邵",
    "万", "钱", "严", "覃", "武", "戴", "欧阳", "司马", "上官", "诸葛"};
const std::array<const char *, 80> kGivenChars = {
    "伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰", "娟", "涛", "明",
    "超", "秀", "霞", "平", "刚", "桂", "英", "华", "玉", "萍", "红", "鹏", "辉", "建", "国", "文",
    "婷", "宇", "浩", "晨", "欣", "怡", "佳", "思", "雨", "梓", "涵", "子", "轩", "博", "睿", "嘉",
    "琪", "瑶", "泽", "昊", "然", "一", "诺", "晓", "宁", "悦", "鑫", "彤", "航", "凯", "琳", "雪",
    "慧", "颖", "晶", "峰", "斌", "亮", "飞", "龙", "海", "波", "林", "春", "燕", "丹", "蕾", "舟"};

const std::array<const char *, 64> kTopics = {
    "数据结构",       "操作系统",       "计算机网络",       "编译原理",
    "数据库系统",     "人工智能",       "机器学习",         "深度学习",
    "高等数学",       "线性代数",       "概率论与数理统计", "离散数学",
    "大学物理",       "量子力学",       "有机化学",         "分析化学",
    "红楼梦",         "西游记",         "三国演义",         "水浒传",
    "围城",           "活着",           "平凡的世界",       "白鹿原",
    "百年孤独",       "中国近代史纲要", "世界文明史",       "史记选读",
    "资治通鉴",       "经济学原理",     "管理学",           "会计学基础",
    "民法学",         "刑法学",         "宪法学",           "教育心理学",
    "中国教育史",     "素描基础",       "色彩构成",         "运动生理学",
    "细胞生物学",     "遗传学",         "生物化学",         "机械设计",
    "工程力学",       "材料力学",       "结构力学",         "建筑设计原理",
    "系统解剖学",     "病理学",         "药理学",           "马克思主义基本原理",
    "毛泽东思想概论", "大学英语",       "日语综合教程",     "英美文学选读",
    "翻译理论与实践", "信息检索",       "图书馆学概论",     "C++程序设计",
    "Python编程",     "算法导论",       "Qt开发实战",       "SQL必知必会"};
// Four of the sixteen tails are empty, so one title in four is the bare topic.
const std::array<const char *, 16> kTitleTails = {
    "",           "",     "",     "",       "导论",     "教程",     "（第2版）", "（第3版）",
    "原理与实践", "研究", "概论", "习题集", "学习指导", "案例分析", "精讲",      "新编"};

// Main classes of the Chinese Library Classification and how often the collection holds them.
const char kClasses[] = "ABCDEFGHIJKNOPQRSTUVXZ";
// One weight per letter of kClasses, in order. Index 17 is 'T', which callNumber replaces with a
// two-letter subclass.
const double kClassWeights[22] = {0.5, 2, 2.5, 6, 0.8, 8,   7,  9,   16,  3, 4,
                                  1.2, 7, 1.5, 3, 5,   1.5, 18, 1.5, 0.8, 1, 0.5};
// "TP" appears twice, so it is drawn twice as often as the other subclasses.
const std::array<const char *, 15> kTSubclasses = {"TB", "TD", "TF", "TG", "TH", "TJ", "TK", "TL",
                                                   "TM", "TN", "TP", "TP", "TQ", "TS", "TU"};

struct Station {
    int wsNo;
    const char *name;
    int libId;
    double weight;
};
// Stations are drawn only among those of the record's library, so weights compare only within one
// libId. Station 7 weighs 0: it is never drawn, and writeLoans sets it only as a return station.
const std::array<Station, 8> kStations = {{
    {1, "总馆一楼流通台", 1, 30},
    {2, "总馆二楼流通台", 1, 25},
    {3, "总馆自助借还机1", 1, 20},
    {4, "总馆自助借还机2", 1, 15},
    {5, "东校区分馆流通台", 2, 60},
    {6, "东校区自助借还机", 2, 40},
    {7, "总馆还书箱", 1, 0},
    {8, "24小时自助借还", 1, 10},
}};

// The rhythm of a university library: term months busy, holidays quiet, weekdays over weekends,
// late mornings, early afternoons and evenings.
const double kMonthFactor[13] = {0, 0.35, 0.45, 1.25, 1.2, 1.15, 0.8, 0.3, 0.4, 1.3, 1.25, 1.2, 1.0};
// Indexed by weekdayOf, where 0 is Sunday.
const double kWeekdayFactor[7] = {0.55, 1.15, 1.2, 1.15, 1.1, 0.95, 0.6}; // Sunday first
// Hours 0 to 6 and hour 23 weigh 0, so pickSecondOfDay never lands in them.
const double kHourWeights[24] = {0,   0,   0,   0,   0,   0,   0,   0.2, 1.5, 3.2, 4.2, 3.0,
                                 1.2, 1.6, 3.4, 3.8, 3.5, 2.4, 1.2, 2.2, 2.6, 1.6, 0.4, 0};

long long nowDaysAndSeconds(int &secondOfDay)
{
    const char *fixed = std::getenv("KOV_DEMO_NOW");
    int y = 0, m = 0, d = 0, hh = 0, mi = 0, ss = 0;
    // A KOV_DEMO_NOW that yields at least the three date fields fixes "now"; time fields it
    // doesn't supply stay 0. Otherwise the machine's local time is used (localtime_r is POSIX).
    if (fixed && std::sscanf(fixed, "%d-%d-%d %d:%d:%d", &y, &m, &d, &hh, &mi, &ss) >= 3) {
    } else {
        const std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        y = local.tm_year + 1900;
        m = local.tm_mon + 1;
        d = local.tm_mday;
        hh = local.tm_hour;
        mi = local.tm_min;
        ss = local.tm_sec;
    }
    secondOfDay = hh * 3600 + mi * 60 + ss;
    return daysFromCivil(y, m, d);
}

struct Reader {
    int org;
    int rank;
    // Relative borrowing weight used by ReaderPicker; 0 for readers who never borrow.
    double weight;
};

struct Record {
    // Only the holding library is kept, so each loan goes to that library's stations.
    int libId;
};

std::string isbn13(Random &rng, bool hyphens)
{
    const int publisher = rng.between(100, 999);
    const int item = rng.between(0, 99999);
    char digits[32];
    // Always 9787, then a 3-digit publisher and a 5-digit item: 12 digits before the check digit.
    std::snprintf(digits, sizeof digits, "9787%03d%05d", publisher, item);
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += (digits[i] - '0') * (i % 2 ? 3 : 1);
    const int check = (10 - sum % 10) % 10;
    char out[48];
    // The hyphenated form splits the same 13 digits, so removing its hyphens gives exactly the
    // plain form.
    if (hyphens)
        std::snprintf(out, sizeof out, "978-7-%03d-%05d-%d", publisher, item, check);
    else
        std::snprintf(out, sizeof out, "9787%03d%05d%d", publisher, item, check);
    return out;
}

std::string callNumber(Random &rng)
{
    // Index 17 (T) takes a two-letter subclass; every other class uses its single letter.
    const int c = rng.weighted(kClassWeights, 22);
    std::string prefix = c == 17 ? std::string(rng.pick(kTSubclasses)) : std::string(1, kClasses[c]);
    char out[40];
    // Half of the numbers get a decimal part, e.g. TP312.5/87 against I247/503.
    if (rng.chance(0.5))
        std::snprintf(out, sizeof out, "%s%d.%d/%d", prefix.c_str(), rng.between(0, 999), rng.between(1, 9),
                      rng.between(1, 999));
    else
        std::snprintf(out, sizeof out, "%s%d/%d", prefix.c_str(), rng.between(0, 999), rng.between(1, 999));
    return out;
}

void writeDepartmentsTypesStations(Database &db)
{
    // The lookup rows are written before any reader or loan refers to their codes.
    Insert org(db, "INSERT INTO C_PatronOrg (Org, DispName, FullName) VALUES (?, ?, ?)");
    for (const Department &d : kDepartments)
        org.integer(1, d.org).text(2, d.dispName).text(3, d.fullName).run();
    Insert rank(db, "INSERT INTO C_PatronRank (Rank, DispName) VALUES (?, ?)");
    for (const ReaderType &t : kReaderTypes)
        rank.integer(1, t.rank).text(2, t.name).run();
    Insert station(db, "INSERT INTO P_Station (WsNo, WsName) VALUES (?, ?)");
    for (const Station &s : kStations)
        station.integer(1, s.wsNo).text(2, s.name).run();
}

std::vector<Reader> writeReaders(Database &db, Random &rng, int count, long long today)
{
    Insert insert(db,
                  "INSERT INTO C_Patron (Id, CardNo, PName, Org, Rank, Status, pBalance, Phone, CellPhone, "
                  "Email, Expire, Addr) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    double typeShares[kReaderTypes.size()];
    for (size_t i = 0; i < kReaderTypes.size(); ++i)
        typeShares[i] = kReaderTypes[i].share;
    int todayY, todayM, todayD;
    civilFromDays(today, todayY, todayM, todayD);

    // Index 0 is left unused, so readers[id] matches the reader's Id. Its weight stays 0, so
    // ReaderPicker never returns 0.
    std::vector<Reader> readers(size_t(count) + 1);
    for (int id = 1; id <= count; ++id) {
        const ReaderType &type = kReaderTypes[size_t(rng.weighted(typeShares, int(kReaderTypes.size())))];
        const bool student = type.rank <= 3;
        int org;
        // 1% get Org 99 with no department. Staff (rank 5) go to Org 19 or 20 at even odds, and
        // ranks 6 and 7 go to Org 19. All others go to one of the first 18 departments, Orgs 1 to
        // 18.
        if (rng.chance(0.01))
            org = kMissingOrg;
        else if (type.rank == 5)
            org = rng.chance(0.5) ? 19 : 20;
        else if (type.rank >= 6)
            org = 19;
        else
            org = kDepartments[size_t(rng.below(18))].org;
        const Department *dept = nullptr;
        // Linear lookup; dept stays null for Org 99.
        for (const Department &d : kDepartments)
            dept = d.org == org ? &d : dept;

        char cardNo[16];
        // Card number is id*3+17 padded to 8 digits, e.g. id 1 gives 00000020; it is unique
        // because ids are.
        std::snprintf(cardNo, sizeof cardNo, "%08d", id * 3 + 17);
        std::string name = rng.pick(kSurnames);
        name += rng.pick(kGivenChars);
        if (rng.chance(0.7))
            name += rng.pick(kGivenChars);

        // The first readers carry every status once; the rest are mostly in good standing.
        int status = 0;
        // Ids 1 to 23 take the 23 statuses in order, so any database with at least 23 readers
        // holds each of them.
        if (id <= int(kStatuses.size()))
            status = kStatuses[size_t(id - 1)];
        else if (rng.chance(0.12))
            status = kStatuses[size_t(rng.below(int(kStatuses.size())))];

        char phone[24], cell[24], email[64], expire[32], addr[96];
        std::snprintf(phone, sizeof phone, "0571-8%07d", rng.between(0, 9999999));
        std::snprintf(cell, sizeof cell, "1%d%d%08d", rng.pick(std::array<int, 5>{3, 5, 7, 8, 9}),
                      rng.below(10), rng.between(0, 99999999));
        std::snprintf(email, sizeof email, "%s%s@%s", student ? "s" : "t", cardNo,
                      student ? "stu.kovedar.edu.cn" : "kovedar.edu.cn");
        // Rank 1 enters up to 4 years back and expires 4 years after entry; ranks 2 and 3 use 3
        // years. Other readers expire between a year ago and five years ahead. Every expiry falls
        // on 31 July at midnight.
        const int entryYear = todayY - rng.between(0, type.rank == 1 ? 4 : 3);
        const int expireYear = student ? entryYear + (type.rank == 1 ? 4 : 3) : todayY + rng.between(-1, 5);
        formatDateTime(expire, daysFromCivil(expireYear, 7, 31), 0, 0);
        // Students get a class text built from prefix, entry year and a class from 1 to 4. Ranks 4
        // and 5 get the department's display name. Ranks 6 and 7, and Org 99, get an empty text,
        // which column 12 stores as NULL.
        if (dept && student)
            std::snprintf(addr, sizeof addr, "%s%d级%d班", dept->classPrefix, entryYear, rng.between(1, 4));
        else
            std::snprintf(addr, sizeof addr, "%s", dept && type.rank <= 5 ? dept->dispName : "");

        insert.integer(1, id)
            .text(2, cardNo)
            .text(3, name)
            .integer(4, org)
            .integer(5, type.rank)
            .integer(6, status);
        // Balance: 70% zero, 12% a debt of 0.1 to 80.0, 10% a whole-number credit of 10 to 200,
        // and 8% NULL.
        const double b = rng.uniform();
        if (b < 0.70)
            insert.real(7, 0.0);
        else if (b < 0.82)
            insert.real(7, -rng.between(1, 800) / 10.0);
        else if (b < 0.92)
            insert.real(7, rng.between(10, 200));
        else
            insert.null(7);
        // The nullptr branches bind NULL, so these fields are missing at the given rates; an empty
        // addr is always NULL.
        insert.text(8, rng.chance(0.4) ? phone : nullptr)
            .text(9, rng.chance(0.85) ? cell : nullptr)
            .text(10, rng.chance(0.8) ? email : nullptr)
            .text(11, rng.chance(0.97) ? expire : nullptr)
            .text(12, addr[0] && rng.chance(0.93) ? addr : nullptr)
            .run();

        // A few readers borrow a great deal, many a little, some never.
        const double activity = rng.chance(0.15) ? 0.0 : type.activity * std::pow(rng.uniform() + 0.02, -0.7);
        readers[size_t(id)] = {org, type.rank, activity};
    }
    return readers;
}

std::vector<Record> writeRecords(Database &db, Random &rng, int count)
{
    Insert brief(db, "INSERT INTO B_Brief (CtrlNo, F200, F01x) VALUES (?, ?, ?)");
    Insert callNo(db, "INSERT INTO B_CallNo (CtrlNo, CallNo, CallNoLibId) VALUES (?, ?, ?)");
    Insert barcode(db, "INSERT INTO B_Barcode (CtrlNo, Barcode) VALUES (?, ?)");
    std::vector<Record> records(size_t(count) + 1);
    // Barcodes count up from 100001 across all records, so each copy's barcode is unique.
    long long accession = 100000;
    for (int ctrlNo = 1; ctrlNo <= count; ++ctrlNo) {
        const int libId = rng.chance(0.85) ? 1 : 2;
        records[size_t(ctrlNo)] = {libId};
        std::string title = rng.pick(kTopics);
        title += rng.pick(kTitleTails);
        // 60% of the ISBNs carry hyphens.
        const std::string isbn = isbn13(rng, rng.chance(0.6));
        // About 0.2% of titles and 1% of ISBNs are stored as NULL.
        brief.integer(1, ctrlNo).text(2, rng.chance(0.002) ? nullptr : title.c_str());
        brief.text(3, rng.chance(0.01) ? nullptr : isbn.c_str()).run();

        const double c = rng.uniform();
        // c sorts records into three cases: below 0.005 they get no call-number row; from 0.005 to
        // 0.025 a row with a NULL CallNo; above that a real number. 4% of records with a row get a
        // second one.
        if (c >= 0.005) { // a few records have no call number at all
            const std::string first = callNumber(rng);
            callNo.integer(1, ctrlNo).text(2, c < 0.025 ? nullptr : first.c_str()).integer(3, libId).run();
            if (rng.chance(0.04)) {
                const std::string second = callNumber(rng);
                callNo.integer(1, ctrlNo).text(2, second).integer(3, libId).run();
            }
        }
        const int copies = rng.between(1, 3);
        for (int k = 0; k < copies; ++k) {
            char code[32];
            std::snprintf(code, sizeof code, "%08lld", ++accession);
            barcode.integer(1, ctrlNo).text(2, code).run();
        }
    }
    return records;
}

// Cumulative weights for drawing readers by how much they borrow.
class ReaderPicker
{
public:
    explicit ReaderPicker(const std::vector<Reader> &readers)
    {
        // m_cumulative[i] is the sum of the weights 0..i.
        m_cumulative.reserve(readers.size());
        double sum = 0;
        for (const Reader &r : readers) {
            sum += r.weight;
            m_cumulative.push_back(sum);
        }
    }
    int pick(Random &rng) const
    {
        // Binary search for the first cumulative sum above x, which picks a reader in proportion
        // to weight and skips zero weights. It needs at least one reader with a positive weight.
        const double x = rng.uniform() * m_cumulative.back();
        return int(std::upper_bound(m_cumulative.begin(), m_cumulative.end(), x) - m_cumulative.begin());
    }

private:
    std::vector<double> m_cumulative;
};

int pickStation(Random &rng, int libId)
{
    // Stations of other libraries weigh 0, so only stations of the record's library can be drawn.
    double weights[kStations.size()];
    for (size_t i = 0; i < kStations.size(); ++i)
        weights[i] = kStations[i].libId == libId ? kStations[i].weight : 0.0;
    return kStations[size_t(rng.weighted(weights, int(kStations.size())))].wsNo;
}

int pickSecondOfDay(Random &rng)
{
    const int hour = rng.weighted(kHourWeights, 24);
    // Picks an hour by kHourWeights, then a uniform second within that hour.
    return hour * 3600 + rng.below(3600);
}

long long writeLoans(Database &db, Random &rng, const Size &size, const std::vector<Reader> &readers,
                     const std::vector<Record> &records, long long today, int nowSecond)
{
    int y, m, d;
    civilFromDays(today, y, m, d);
    // The span starts three years back; the day is capped at 28 so the date exists in any month.
    const long long first = daysFromCivil(y - 3, m, std::min(d, 28));

    std::vector<double> dayWeights;
    double total = 0;
    for (long long day = first; day <= today; ++day) {
        int dy, dm, dd;
        civilFromDays(day, dy, dm, dd);
        // A day's weight is month factor × weekday factor × a random 0.85 to 1.15, raised by up to
        // 8% toward the end of the span.
        double w = kMonthFactor[dm] * kWeekdayFactor[weekdayOf(day)] * (0.85 + 0.3 * rng.uniform());
        w *= 1.0 + 0.08 * double(day - first) / double(today - first + 1); // use grows a little
        dayWeights.push_back(w);
        total += w;
    }

    Insert insert(db, "INSERT INTO C_Loan (Id, CtrlNo, LibId, DateLoan, DateRetu, Org, Rank, LoanWs, RetuWs) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const ReaderPicker picker(readers);
    // records[0] is unused, so the count is size − 1.
    const int recordCount = int(records.size()) - 1;
    std::vector<int> seconds;
    char loanText[32], returnText[32];
    long long written = 0;
    double carry = 0;
    for (size_t k = 0; k < dayWeights.size(); ++k) {
        const long long day = first + (long long)k;
        // carry passes the fraction that truncation drops on to the next day, and the last day
        // rounds what is left, so the daily counts add up to size.loans. Example: 2.7 writes 2 and
        // carries 0.7; a next share of 0.9 then gives 1.6, writes 1 and carries 0.6.
        const double exact = double(size.loans) * dayWeights[k] / total + carry;
        const int count = k + 1 == dayWeights.size() ? int(std::lround(exact)) : int(exact);
        carry = exact - count;
        seconds.clear();
        for (int i = 0; i < count; ++i) {
            int s = pickSecondOfDay(rng);
            // Today's loans stop a second before now, so none lies in the future; when now is
            // second 0 they fall at second 0.
            if (day == today)
                s = std::min(s, std::max(0, nowSecond - 1));
            seconds.push_back(s);
        }
        std::sort(seconds.begin(), seconds.end()); // rows in the order the desk wrote them
        for (int second : seconds) {
            const int readerId = picker.pick(rng);
            const Reader &reader = readers[size_t(readerId)];
            // Popular titles are borrowed far more often; the permutation spreads them over the numbers.
            const long long popular = (long long)(recordCount * std::pow(rng.uniform(), 2.2));
            const int ctrlNo = int((popular * 7919 + 13) % recordCount) + 1;
            const int libId = records[size_t(ctrlNo)].libId;
            const int loanWs = pickStation(rng, libId);
            // 15% of loan times get non-zero milliseconds.
            formatDateTime(loanText, day, second, rng.chance(0.15) ? rng.between(1, 999) : 0);

            const double r = rng.uniform();
            // Keep periods: 3% same day, 37% 3 to 20 days, 42% 21 to 45, 14% 46 to 90 and 4% 91 to
            // 240.
            const int keepDays = r < 0.03   ? 0
                                 : r < 0.4  ? rng.between(3, 20)
                                 : r < 0.82 ? rng.between(21, 45)
                                 : r < 0.96 ? rng.between(46, 90)
                                            : rng.between(91, 240);
            const long long returnDay = day + keepDays;
            int returnSecond = pickSecondOfDay(rng);
            if (keepDays == 0)
                returnSecond = std::min(86399, second + 600 + rng.below(7200));
            const bool lost = rng.chance(0.01);
            // A loan counts as returned only if it is not lost (1%) and its return lies before
            // now. The others keep a NULL DateRetu and RetuWs.
            const bool returned =
                !lost && (returnDay < today || (returnDay == today && returnSecond < nowSecond));
            insert.integer(1, readerId).integer(2, ctrlNo).integer(3, libId).text(4, loanText);
            if (returned) {
                formatDateTime(returnText, returnDay, returnSecond,
                               rng.chance(0.15) ? rng.between(1, 999) : 0);
                const int retuWs =
                    rng.chance(0.65) ? loanWs : (rng.chance(0.4) && libId == 1 ? 7 : pickStation(rng, libId));
                insert.text(5, returnText).integer(9, retuWs);
            } else {
                insert.null(5).null(9);
            }
            // Org and Rank are copied from the reader onto each loan row.
            insert.integer(6, reader.org).integer(7, reader.rank).integer(8, loanWs).run();
            ++written;
        }
    }
    return written;
}

int usage()
{
    std::fprintf(stderr, "usage: kovedar_demodb demo|bench OUTFILE\n"
                         "  demo:  about 5,000 readers and 100,000 loans\n"
                         "  bench: about 200,000 readers and 5,000,000 loans\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return usage();
    const std::string kind = argv[1];
    Size size{};
    // Each kind fixes readers, records, the loan target and the default seed.
    if (kind == "demo")
        size = {5000, 20000, 100000, 20150531};
    else if (kind == "bench")
        size = {200000, 300000, 5000000, 20150601};
    else
        return usage();
    // strtoull turns a non-numeric KOV_DEMO_SEED into 0.
    if (const char *seed = std::getenv("KOV_DEMO_SEED"))
        size.seed = std::strtoull(seed, nullptr, 10);

    const auto started = std::chrono::steady_clock::now();
    // Any value of KOV_DEMO_VERBOSE, even an empty one, turns on the timing lines on stderr.
    const bool verbose = std::getenv("KOV_DEMO_VERBOSE") != nullptr;
    auto phase = [&](const char *name) {
        if (verbose)
            std::fprintf(stderr, "%6.1f s  %s\n",
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                         name);
    };
    try {
        int nowSecond = 0;
        const long long today = nowDaysAndSeconds(nowSecond);
        Random rng(size.seed);
        Database db(argv[2]);
        // Journal and sync are off and the lock is exclusive, trading crash safety for speed; a
        // failed run deletes the file in the catch.
        db.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE;"
                "PRAGMA temp_store = MEMORY; PRAGMA cache_size = -1048576; PRAGMA threads = 4;");
        // All rows and indexes go in one transaction, committed after the indexes are built.
        db.exec("BEGIN");
        const std::vector<std::string> indexes = createTables(db);
        writeDepartmentsTypesStations(db);
        // The calls consume one seeded stream in the order readers, records, loans, so reordering
        // them or adding draws changes every later row.
        const std::vector<Reader> readers = writeReaders(db, rng, size.readers, today);
        phase("readers");
        const std::vector<Record> records = writeRecords(db, rng, size.records);
        phase("records");
        const long long loans = writeLoans(db, rng, size, readers, records, today, nowSecond);
        phase("loans");
        // Indexes are built after the bulk inserts, still inside the transaction.
        for (const std::string &index : indexes) {
            db.exec(index.c_str());
            // Logs each index statement from its CREATE INDEX onward.
            phase(index.substr(index.find("CREATE INDEX")).c_str());
        }
        db.exec("COMMIT");
        // ANALYZE runs after the commit; analysis_limit bounds the rows it examines per index.
        db.exec("PRAGMA analysis_limit = 1000; ANALYZE;");
        phase("analyze");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("kovedar_demodb: %s: %d readers, %d records, %lld loans written to %s in %.1f s\n",
                    kind.c_str(), size.readers, size.records, loans, argv[2], seconds);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kovedar_demodb: %s\n", e.what());
        // Any failure deletes the partly written output file.
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
