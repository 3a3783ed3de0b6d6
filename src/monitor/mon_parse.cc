/*
 * mon_parse.cc - the monitor's command language: a scanner with its
 * contexts, a recursive-descent parser that runs each command as soon as
 * it is complete, the error report and the help command.
 */
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "lib.h"
#include "monitor/mon_internal.h"

// The "yydebug" command sets this to 1, after which parser::next() reports the tokens it consumes
// on stderr.
int yydebug = 0;

namespace {

// A row with a null str is a section heading: its description is the heading text in the help
// listing, and the command lookup skips it. abbrev, param_names and, for a command, description
// may be null too, and the code tests for that before using them.
struct mon_cmds_t {
    const char *str;
    const char *abbrev;
    const char *param_names;
    const char *description;
};

#include "monitor/mon_help.inc"

constexpr int n_cmd_rows = (int)(sizeof mon_cmd_array / sizeof mon_cmd_array[0]);

// Zero must stay unused here, because parse_and_execute_line takes a code of 0 to mean that the
// line ran without error.
enum err_code {
    ERR_SYNTAX = 1,
    ERR_BAD_CMD_RANGE = 2,
    ERR_EXPECT_CHECKNUM = 5,
    ERR_EXPECT_END_CMD = 6,
    ERR_MISSING_CLOSE_PAREN = 7,
    ERR_INCOMPLETE_COMPARE_OP = 8,
    ERR_EXPECT_FILENAME = 9,
    ERR_ADDR_TOO_BIG = 10,
    ERR_EXPECT_STRING = 12,
    ERR_UNDEFINED_LABEL = 13,
    ERR_EXPECT_DEVICE_NUM = 14,
    ERR_EXPECT_ADDRESS = 15
};

// The texts end in a newline because the caller echoes the input line directly below them.
// ERR_SYNTAX has no case of its own and takes the default text, as would any unknown code.
const char *error_text(int code)
{
    switch (code) {
        case ERR_BAD_CMD_RANGE: return "Bad first address in range:\n";
        case 3: return "Bad second address in range:\n";
        case 4: return "Bad command:\n";
        case ERR_EXPECT_CHECKNUM: return "Checkpoint number expected:\n";
        case ERR_EXPECT_END_CMD: return "Unexpected token:\n";
        case ERR_MISSING_CLOSE_PAREN: return "')' expected:\n";
        case ERR_INCOMPLETE_COMPARE_OP: return "Compare operation missing an operand:\n";
        case ERR_EXPECT_FILENAME: return "Expecting a filename:\n";
        case ERR_ADDR_TOO_BIG: return "Address too large:\n";
        case 11: return "Immediate argument too large:\n";
        case ERR_EXPECT_STRING: return "Expecting a string.\n";
        case ERR_UNDEFINED_LABEL: return "Found an undefined label.\n";
        case ERR_EXPECT_DEVICE_NUM: return "Expecting a device number.\n";
        case ERR_EXPECT_ADDRESS: return "Expecting an address.\n";
        default: return "Wrong syntax:\n";
    }
}

// Thrown by parser::fail and caught in parse_and_execute_line. It carries no position: the column
// comes from last_tok in the parser object, which outlives the throw.
struct parse_error {
    int code;
};

// A word made up of hex digits alone scans as T_NUM, not T_WORD, so code that expects a name such
// as the command "a" or the mnemonic "adc" has to accept both types. T_OTHER is a single character
// that no other rule claims, such as ":" or "@".
enum tok_type {
    T_EOL, T_SEMI, T_COMMA, T_EQUALS, T_NUM, T_PREFIX, T_LABEL, T_STRING, T_WORD, T_OP, T_OTHER
};

// The first four kinds have a fixed base. The N_GUESS kinds record the smallest base that the bare
// digits fit, and number_value settles the base from default_radix. N_RANGE is eight bare hex
// digits, which may be two addresses written together.
enum num_kind { N_HEX, N_DEC, N_OCT, N_BIN, N_GUESS_BIN, N_GUESS_OCT, N_GUESS_DEC, N_RANGE };

// The text leaves out what the type or kind already tells: "$ff" is stored as "ff" with N_HEX, and
// a string loses its quotes. A label keeps its leading dot. start and end are offsets into the
// whole line, not into the current command.
struct token {
    tok_type type = T_EOL;
    num_kind kind = N_HEX;
    std::string text; /* digits, word, label, string, operator */
    // Set by the scanner for T_PREFIX tokens; other tokens keep the default.
    MEMSPACE space = e_default_space;
    size_t start = 0;
    size_t end = 0;
};

bool is_hex(char c)
{
    return std::isxdigit((unsigned char)c) != 0;
}

bool is_word_char(char c)
{
    return std::isalnum((unsigned char)c) != 0 || c == '_';
}

// The digits must already fit the base, as nothing is checked here. The scanner's kinds guarantee
// this: "19" is N_GUESS_DEC and so is read in base 10 or 16, but not in base 8.
unsigned long long digits_value(const std::string &d, unsigned int base)
{
    unsigned long long v = 0;
    for (char c : d) {
        unsigned int x = std::isdigit((unsigned char)c) ? (unsigned int)(c - '0')
                                                       : (unsigned int)(std::tolower((unsigned char)c) - 'a' + 10);
        v = v * base + x;
        // Holding the value at 0x100000000 keeps a long digit string from wrapping round to a
        // small number. The next step yields at most 0x100000000 * 16 + 15, which still fits the
        // type, and is cut back again.
        if (v > 0xffffffffull) {
            v = 0xffffffffull + 1;
        }
    }
    return v;
}

class parser {
public:
    explicit parser(const char *text) : line(text) {}

    int run();
    // Counts from the start of the current command, not of the line. The comparison keeps the
    // unsigned subtraction from wrapping when the last token lies before that start, as the
    // separator itself does.
    size_t error_column() const { return last_tok >= cmd_start ? last_tok - cmd_start : 0; }

private:
    std::string line;
    // Offset of the next character to scan. While have_peek is set it already lies behind the
    // peeked token, so raw readers must call unpeek() first.
    size_t pos = 0;
    size_t cmd_start = 0;
    // Start of the token or raw text consumed last, or of the place that fail() blames. Peeking
    // does not move it.
    size_t last_tok = 0;
    bool have_peek = false;
    token peeked;
    // Set by data_list when the monitor's buffer refuses an item, and cleared at the start of each
    // command. The command tests it after parsing, so a syntax error is reported in preference to
    // the length.
    bool data_too_long = false;

    /* ---- scanning ---- */
    void skip_ws()
    {
        // A newline is not skipped, because scan_arg ends the command there.
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) {
            pos++;
        }
    }
    bool at_end_of_command()
    {
        // Looks without consuming, since the separator has to stay in place for run(), which uses
        // it to decide whether another command follows.
        const token &t = peek();
        return t.type == T_EOL || t.type == T_SEMI;
    }
    void mark(size_t start)
    {
        last_tok = start;
    }
    [[noreturn]] void fail(int code, size_t at)
    {
        // The position must be stored before the throw, as error_column() reads it afterwards.
        mark(at);
        throw parse_error{ code };
    }
    [[noreturn]] void fail_here(int code)
    {
        // Blames the upcoming token. Where the wrong token has already been consumed, callers use
        // fail() with that token's saved start instead.
        const token &t = peek();
        fail(code, t.start);
    }

    token scan_arg();
    // Returns a reference to the single lookahead slot. It stays readable after next(), but the
    // following peek() overwrites it, so take what you need from it before scanning on.
    const token &peek()
    {
        if (!have_peek) {
            peeked = scan_arg();
            have_peek = true;
        }
        return peeked;
    }
    token next()
    {
        // A copy is returned, so the token stays valid while later ones are scanned.
        token t = peek();
        have_peek = false;
        mark(t.start);
        if (yydebug) {
            std::fprintf(stderr, "monitor: token %d `%s' at %zu\n", (int)t.type, t.text.c_str(), t.start);
        }
        return t;
    }
    /* Context switches read raw text from the position after the last
       consumed token; nothing may be peeked then. */
    void unpeek()
    {
        // Moving back to the start of the peeked token lets a raw reader see the same characters
        // again, without the scanner's split into numbers and words.
        if (have_peek) {
            pos = peeked.start;
            have_peek = false;
        }
    }
    bool accept_comma()
    {
        // Commas between arguments are mostly optional, so many callers ignore the result.
        // address_or_range needs it to know whether there is a comma to give back.
        if (peek().type == T_COMMA) {
            next();
            return true;
        }
        return false;
    }
    bool peek_word(const char *w)
    {
        // This matches T_WORD alone, so it suits keywords with at least one letter outside a-f,
        // like "if", "off" or "load". A keyword of pure hex letters would scan as T_NUM and not
        // match.
        const token &t = peek();
        return t.type == T_WORD && strcasecmp(t.text.c_str(), w) == 0;
    }
    bool peek_op(const char *op)
    {
        const token &t = peek();
        return t.type == T_OP && t.text == op;
    }
    bool starts_address()
    {
        const token &t = peek();
        return t.type == T_NUM || t.type == T_PREFIX || t.type == T_LABEL;
    }
    std::string rest_of_line()
    {
        // Takes everything up to the end of the line, semicolons included, so no further command
        // can follow on a line whose command uses this. The next peek() then yields T_EOL.
        unpeek();
        skip_ws();
        mark(pos);
        std::string r = line.substr(pos);
        pos = line.size();
        return r;
    }
    std::string read_word()
    {
        // Reads characters without classifying them, so a register named "a" or a name made of
        // digits comes back as plain text. The result is empty if the next character cannot belong
        // to a word, and last_tok then points at that character.
        unpeek();
        skip_ws();
        size_t s = pos;
        while (pos < line.size() && is_word_char(line[pos])) {
            pos++;
        }
        mark(s);
        return line.substr(s, pos - s);
    }

    /* ---- values ---- */
    long number_value(const token &t, bool checkpoint);
    int checkpoint_number();
    MON_ADDR address(bool *was_range, MON_ADDR *range_end);
    void address_or_range(MON_ADDR *start, MON_ADDR *end, bool optional);
    void range(MON_ADDR *start, MON_ADDR *end, int err_missing);
    MEMSPACE space_prefix_opt();
    long expression();
    long term();
    long factor();
    cond_node_t *condition();
    cond_node_t *cond_operand();
    std::string filename();
    std::string quoted_string(int err);
    int device_number();
    void data_list(bool hunt);

    /* ---- commands ---- */
    void command();
    void end_command();
    void label_assignment(const std::string &name);
    void assemble_line(bool from_a_command);
    unsigned int asm_operand(std::string *mnemonic_out);
    long asm_number();
};

// Picks the token by its first character. The order of the tests matters: two-character operators
// come before single ones, and memory space prefixes before numbers.
token parser::scan_arg()
{
    skip_ws();
    token t;
    t.start = pos;
    // pos does not move at the end of the line, so scanning again gives T_EOL again. Callers may
    // therefore peek past the end without harm.
    if (pos >= line.size() || line[pos] == '\n') {
        t.type = T_EOL;
        t.end = pos;
        return t;
    }
    char c = line[pos];
    auto finish = [&](tok_type type, size_t len) {
        t.type = type;
        t.text = line.substr(pos, len);
        pos += len;
        t.end = pos;
        return t;
    };
    switch (c) {
        case ';': return finish(T_SEMI, 1);
        case ',': return finish(T_COMMA, 1);
        case '"': {
            size_t close = line.find('"', pos + 1);
            // An unclosed quote becomes a one-character T_OTHER, so a command that wants a string
            // fails with the error pointing at the quote.
            if (close == std::string::npos) {
                return finish(T_OTHER, 1);
            }
            t.type = T_STRING;
            t.text = line.substr(pos + 1, close - pos - 1);
            pos = close + 1;
            t.end = pos;
            return t;
        }
        case '=':
        case '!':
        case '<':
        case '>':
        case '&':
        case '|': {
            // Two characters are tried first; otherwise "<=" would come out as "<" followed by
            // "=".
            std::string two = line.substr(pos, 2);
            if (two == "==" || two == "!=" || two == "<=" || two == ">=" || two == "&&" || two == "||") {
                return finish(T_OP, 2);
            }
            if (c == '=') {
                return finish(T_EQUALS, 1);
            }
            if (c == '<' || c == '>') {
                return finish(T_OP, 1);
            }
            // A single "&" in front of an octal digit marks an octal number: "&17" gives the text
            // "17" and later the value 15. "&&" was matched above, and "&8" ends up as T_OTHER.
            if (c == '&' && pos + 1 < line.size() && line[pos + 1] >= '0' && line[pos + 1] <= '7') {
                size_t e = pos + 1;
                while (e < line.size() && line[e] >= '0' && line[e] <= '7') {
                    e++;
                }
                t.kind = N_OCT;
                t.type = T_NUM;
                t.text = line.substr(pos + 1, e - pos - 1);
                pos = e;
                t.end = pos;
                return t;
            }
            return finish(T_OTHER, 1);
        }
        case '(':
        case ')':
        case '*':
        case '/':
        case '-':
        case '#':
            return finish(T_OP, 1);
        default:
            break;
    }
    // Reads a number whose first character names its base. The digits stop at the first character
    // that does not fit, so "%102" gives the number "10" and leaves "2" for the next token. A sign
    // without digits is T_OTHER.
    auto radix_number = [&](num_kind kind, auto pred) {
        size_t e = pos + 1;
        while (e < line.size() && pred(line[e])) {
            e++;
        }
        if (e == pos + 1) {
            return finish(T_OTHER, 1);
        }
        t.type = T_NUM;
        t.kind = kind;
        t.text = line.substr(pos + 1, e - pos - 1);
        pos = e;
        t.end = pos;
        return t;
    };
    // A plus directly before a digit marks a decimal number, so "+10" is ten under any default
    // radix. To be read as addition the plus must be followed by something else, as in "1 + 2" or
    // "1+$2".
    if (c == '+') {
        if (pos + 1 < line.size() && std::isdigit((unsigned char)line[pos + 1])) {
            return radix_number(N_DEC, [](char x) { return std::isdigit((unsigned char)x) != 0; });
        }
        return finish(T_OP, 1);
    }
    if (c == '$') {
        return radix_number(N_HEX, is_hex);
    }
    if (c == '%') {
        return radix_number(N_BIN, [](char x) { return x == '0' || x == '1'; });
    }
    // The dot must be followed by a letter, an underscore or a colon to start a label; ".5" gives
    // a T_OTHER for the dot. The dot stays in the text because the symbol table is searched with
    // it.
    if (c == '.' && pos + 1 < line.size()
        && (std::isalpha((unsigned char)line[pos + 1]) || line[pos + 1] == '_' || line[pos + 1] == ':')) {
        size_t e = pos + 1;
        while (e < line.size() && (is_word_char(line[e]) || line[e] == ':')) {
            e++;
        }
        return finish(T_LABEL, e - pos);
    }
    if (is_word_char(c)) {
        size_t e = pos;
        while (e < line.size() && is_word_char(line[e])) {
            e++;
        }
        std::string w = line.substr(pos, e - pos);
        std::string lw = w;
        for (char &x : lw) {
            x = (char)std::tolower((unsigned char)x);
        }
        // This test has to precede the number check, since "c", "8" and "10" are valid hex digits
        // as well. For "10:" the result is e_disk8_space + 2, which relies on the drive spaces
        // being numbered consecutively.
        if (e < line.size() && line[e] == ':' && (lw == "c" || lw == "8" || lw == "9" || lw == "10" || lw == "11")) {
            t.type = T_PREFIX;
            t.space = lw == "c" ? e_comp_space : (MEMSPACE)(e_disk8_space + (std::stoi(lw) - 8));
            t.text = line.substr(pos, e + 1 - pos);
            pos = e + 1;
            t.end = pos;
            return t;
        }
        // One pass over the lower-case copy gathers what the digits allow. "1f" ends as N_HEX,
        // "101" as N_GUESS_BIN, "17" as N_GUESS_OCT and "19" as N_GUESS_DEC.
        bool all_hex = true;
        bool letters = false;
        bool only01 = true;
        bool only07 = true;
        for (char x : lw) {
            if (!is_hex(x)) {
                all_hex = false;
            }
            if (x >= 'a' && x <= 'f') {
                letters = true;
            }
            if (x != '0' && x != '1') {
                only01 = false;
            }
            if (x < '0' || x > '7') {
                only07 = false;
            }
        }
        // "d" and "b" are hex digits but also radix letters, so they stay words. To enter them as
        // numbers the user writes "$d" or "$b".
        bool keyword = lw == "h" || lw == "d" || lw == "o" || lw == "b" || lw == "xx";
        if (all_hex && !keyword) {
            t.type = T_NUM;
            // The length test comes first because eight digits can be a start and an end address
            // in one. Their finer kind is worked out again in number_value if they turn out to be
            // a single number.
            if (lw.size() == 8) {
                t.kind = N_RANGE;
            } else if (letters) {
                t.kind = N_HEX;
            } else if (only01) {
                t.kind = N_GUESS_BIN;
            } else if (only07) {
                t.kind = N_GUESS_OCT;
            } else {
                t.kind = N_GUESS_DEC;
            }
            // The spelling is kept as typed, because the token may yet serve as a command name,
            // label name or mnemonic.
            t.text = w;
            pos = e;
            t.end = pos;
            return t;
        }
        return finish(T_WORD, e - pos);
    }
    return finish(T_OTHER, 1);
}

// Turns a T_NUM token into its value. With checkpoint set, bare digits are decimal whatever the
// default radix is, and hex, octal and binary numbers are refused.
long parser::number_value(const token &t, bool checkpoint)
{
    num_kind k = t.kind;
    // Eight digits used as one number get the same classification that the scanner gives to other
    // lengths.
    if (k == N_RANGE) {
        bool letters = false;
        bool only01 = true;
        bool only07 = true;
        for (char x : t.text) {
            char l = (char)std::tolower((unsigned char)x);
            letters = letters || (l >= 'a' && l <= 'f');
            only01 = only01 && (l == '0' || l == '1');
            only07 = only07 && (l >= '0' && l <= '7');
        }
        k = letters ? N_HEX : (only01 ? N_GUESS_BIN : (only07 ? N_GUESS_OCT : N_GUESS_DEC));
    }
    unsigned int base;
    switch (k) {
        case N_HEX: base = 16; break;
        case N_DEC: base = 10; break;
        case N_OCT: base = 8; break;
        case N_BIN: base = 2; break;
        // A default radix too small for the digits is raised to one that fits. With octal as
        // default, "101" is read in base 8 and gives 65, while "19" falls back to base 10. With
        // binary as default, "17" is read in base 8. A hexadecimal default takes any digits.
        default:
            if (checkpoint) {
                base = 10;
            } else if (default_radix == e_hexadecimal) {
                base = 16;
            } else if (k == N_GUESS_DEC || default_radix == e_decimal) {
                base = 10;
            } else if (k == N_GUESS_OCT || default_radix == e_octal) {
                base = 8;
            } else {
                base = 2;
            }
            break;
    }
    // The token is already consumed, so the error uses its saved start.
    if (checkpoint && (k == N_HEX || k == N_OCT || k == N_BIN)) {
        fail(ERR_EXPECT_CHECKNUM, t.start);
    }
    return (long)digits_value(t.text, base);
}

int parser::checkpoint_number()
{
    if (peek().type != T_NUM) {
        fail_here(ERR_EXPECT_CHECKNUM);
    }
    token t = next();
    return (int)number_value(t, true);
}

MEMSPACE parser::space_prefix_opt()
{
    if (peek().type == T_PREFIX) {
        return next().space;
    }
    return e_default_space;
}

// Reads one address with an optional memory space prefix. A caller that can use the eight-digit
// form passes both pointers; a null was_range means that one plain address is wanted, and
// range_end is then not touched.
MON_ADDR parser::address(bool *was_range, MON_ADDR *range_end)
{
    MEMSPACE mem = space_prefix_opt();
    // The comma is accepted only after an explicit prefix; without one, a leading comma is left
    // alone and fails below.
    if (mem != e_default_space) {
        accept_comma();
    }
    const token &p = peek();
    if (p.type == T_LABEL) {
        token t = next();
        // A negative result means that the label is unknown, so it is tested before the value is
        // used as an address.
        int a = mon_symbol_table_lookup_addr(mem, t.text.c_str());
        if (a < 0) {
            fail(ERR_UNDEFINED_LABEL, t.start);
        }
        return new_addr(mem, a);
    }
    if (p.type != T_NUM) {
        fail_here(ERR_SYNTAX);
    }
    token t = next();
    // With hexadecimal as default, "10002000" splits into start 1000 and end 2000. Under any other
    // radix it is a single number and has to pass the size check below.
    if (t.kind == N_RANGE && default_radix == e_hexadecimal) {
        if (was_range == nullptr) {
            fail(ERR_ADDR_TOO_BIG, t.start);
        }
        *was_range = true;
        *range_end = new_addr(mem, digits_value(t.text.substr(4), 16));
        return new_addr(mem, digits_value(t.text.substr(0, 4), 16));
    }
    long v = number_value(t, false);
    // Addresses are limited to 16 bits. Overlong digit strings land here too, because digits_value
    // holds them above the limit.
    if (v > 0xffff) {
        fail(ERR_ADDR_TOO_BIG, t.start);
    }
    return new_addr(mem, v);
}

void parser::address_or_range(MON_ADDR *start, MON_ADDR *end, bool optional)
{
    *start = BAD_ADDR;
    *end = BAD_ADDR;
    // Both results are BAD_ADDR at this point, which is how callers of an optional range learn
    // that nothing was given. With a single address, the end alone stays BAD_ADDR.
    if (!starts_address()) {
        if (optional) {
            return;
        }
        fail_here(ERR_SYNTAX);
    }
    bool was_range = false;
    *start = address(&was_range, end);
    if (was_range) {
        return;
    }
    // The test after the comma overwrites the lookahead slot, so position, flag and token are all
    // saved. Restoring them makes the comma appear unread to the caller when no second address
    // follows. "1000 2000" works without a comma.
    size_t save_pos = pos;
    bool save_have = have_peek;
    token save_tok = peeked;
    bool comma = accept_comma();
    if (starts_address()) {
        *end = address(nullptr, nullptr);
    } else if (comma) {
        /* the comma belongs to what follows */
        pos = save_pos;
        have_peek = save_have;
        peeked = save_tok;
    }
}

// Unlike address_or_range, this insists on both ends. err_missing is reported when either is
// absent, with the error at the token found in its place; a malformed address raises its own code.
void parser::range(MON_ADDR *start, MON_ADDR *end, int err_missing)
{
    if (!starts_address()) {
        fail_here(err_missing);
    }
    address_or_range(start, end, false);
    if (!mon_is_valid_addr(*end)) {
        fail_here(err_missing);
    }
}

// The innermost level of the expression grammar: a parenthesised expression, a number, or a label
// looked up in the default memory space.
long parser::factor()
{
    if (peek_op("(")) {
        next();
        long v = expression();
        if (!peek_op(")")) {
            fail_here(ERR_MISSING_CLOSE_PAREN);
        }
        next();
        return v;
    }
    if (peek().type == T_NUM) {
        token t = next();
        return number_value(t, false);
    }
    if (peek().type == T_LABEL) {
        token t = next();
        int a = mon_symbol_table_lookup_addr(e_default_space, t.text.c_str());
        if (a < 0) {
            fail(ERR_UNDEFINED_LABEL, t.start);
        }
        return a;
    }
    fail_here(ERR_SYNTAX);
}

// Multiplication and division bind tighter than addition because expression() calls this for its
// operands. They group from the left: "7 / 2 * 2" is 3 * 2, which gives 6.
long parser::term()
{
    long v = factor();
    while (peek_op("*") || peek_op("/")) {
        bool mul = next().text == "*";
        long r = factor();
        if (mul) {
            v *= r;
        } else {
            // Division by zero yields 1 rather than trapping, so "5 / 0" evaluates to 1.
            v = r == 0 ? 1 : v / r;
        }
    }
    return v;
}

long parser::expression()
{
    long v = term();
    for (;;) {
        const token &t = peek();
        // Both flags are read before next() and term(), because t refers to the lookahead slot
        // that term() will overwrite. Operators group from the left, so "9 - 4 - 3" is 2.
        bool plus = t.type == T_OP && t.text == "+";
        bool minus = t.type == T_OP && t.text == "-";
        if (!plus && !minus) {
            return v;
        }
        next();
        long r = term();
        v = plus ? v + r : v - r;
    }
}

// Returns one operand as a heap node, or a whole tree for a parenthesised condition. The caller
// owns the result; on failure, whatever was built here is released before the exception goes on.
cond_node_t *parser::cond_operand()
{
    auto *node = static_cast<cond_node_t *>(lib_calloc(1, sizeof(cond_node_t)));
    try {
        if (peek_op("(")) {
            next();
            // The blank node is kept until condition() has succeeded, so the handler below has a
            // valid node whichever step throws. If condition() fails, it has already released its
            // own tree.
            cond_node_t *inner = condition();
            lib_free(node);
            node = inner;
            if (!peek_op(")")) {
                fail_here(ERR_MISSING_CLOSE_PAREN);
            }
            next();
            node->is_parenthized = true;
            return node;
        }
        MEMSPACE mem = space_prefix_opt();
        const token &p = peek();
        if (p.type == T_LABEL) {
            std::string r = p.text.substr(1);
            for (char &x : r) {
                x = (char)std::tolower((unsigned char)x);
            }
            // Registers are written like labels, as in ".pc". The position in this list goes into
            // the low bits of reg_num and the memory space into bits 16 and up, so reordering the
            // names changes the meaning of the nodes. Any other label is refused.
            static const char *names[] = { "a", "x", "y", "pc", "sp" };
            for (int i = 0; i < 5; i++) {
                if (r == names[i]) {
                    next();
                    node->is_reg = true;
                    node->reg_num = ((unsigned int)mem << 16) | (unsigned int)i;
                    return node;
                }
            }
        }
        // A number after a memory space prefix is not accepted; the prefix makes sense for
        // registers alone.
        if (mem == e_default_space && p.type == T_NUM) {
            token t = next();
            node->value = (int)number_value(t, false);
            return node;
        }
        fail_here(ERR_INCOMPLETE_COMPARE_OP);
    } catch (...) {
        mon_delete_conditional(node);
        throw;
    }
}

// Builds the tree strictly from left to right, with no precedence among the operators. ".a == 1 &&
// .x == 2" becomes ((.a == 1) && .x) == 2, so the two comparisons need parentheses to be joined as
// "(.a == 1) && (.x == 2)".
cond_node_t *parser::condition()
{
    cond_node_t *left = cond_operand();
    try {
        for (;;) {
            const token &t = peek();
            // Anything that is not a comparison or logical operator ends the condition and stays
            // unread for the caller to judge.
            if (t.type != T_OP) {
                return left;
            }
            CONDITIONAL op;
            if (t.text == "==") op = e_EQU;
            else if (t.text == "!=") op = e_NEQ;
            else if (t.text == ">") op = e_GT;
            else if (t.text == "<") op = e_LT;
            else if (t.text == ">=") op = e_GTE;
            else if (t.text == "<=") op = e_LTE;
            else if (t.text == "&&") op = e_AND;
            else if (t.text == "||") op = e_OR;
            else return left;
            next();
            const token &o = peek();
            // Checked before the operand is parsed, so that an operator with nothing usable behind
            // it is reported at the token that follows it.
            if (o.type != T_NUM && o.type != T_LABEL && o.type != T_PREFIX && !(o.type == T_OP && o.text == "(")) {
                fail_here(ERR_INCOMPLETE_COMPARE_OP);
            }
            cond_node_t *right = cond_operand();
            auto *n = static_cast<cond_node_t *>(lib_calloc(1, sizeof(cond_node_t)));
            n->operation = op;
            // The new node takes over both subtrees and then becomes left itself, so a later
            // failure frees the whole tree through that one pointer.
            n->child1 = left;
            n->child2 = right;
            left = n;
        }
    } catch (...) {
        mon_delete_conditional(left);
        throw;
    }
}

std::string parser::filename()
{
    if (peek().type != T_STRING) {
        fail_here(ERR_EXPECT_FILENAME);
    }
    return next().text;
}

std::string parser::quoted_string(int err)
{
    if (peek().type != T_STRING) {
        fail_here(err);
    }
    return next().text;
}

// The first token is tested so that a missing device gets its own message; after that a full
// expression is allowed, such as "(4 + 4)".
int parser::device_number()
{
    if (peek().type != T_NUM && !peek_op("(")) {
        fail_here(ERR_EXPECT_DEVICE_NUM);
    }
    return (int)expression();
}

// Appends numbers and strings to the monitor's shared data buffer, which command() empties
// beforehand. Items may simply stand side by side. Commas between them are skipped for filling,
// but end the list when hunting.
void parser::data_list(bool hunt)
{
    bool any = false;
    for (;;) {
        const token &t = peek();
        bool ok;
        if (t.type == T_NUM) {
            token n = next();
            ok = mon_add_number_to_buffer((int)number_value(n, false));
        } else if (t.type == T_STRING) {
            ok = mon_add_string_to_buffer(next().text.c_str());
        } else if (hunt && t.type == T_WORD && strcasecmp(t.text.c_str(), "xx") == 0) {
            next();
            // "xx" is a wildcard for hunting: a value of zero with a mask of zero.
            ok = mon_add_number_masked_to_buffer(0, 0);
        } else if (!hunt && any && t.type == T_COMMA) {
            next();
            continue;
        } else {
            break;
        }
        // Parsing goes on after the buffer is full, so the rest of the list is still checked for
        // syntax.
        if (!ok) {
            data_too_long = true;
        }
        any = true;
    }
    if (!any) {
        fail_here(ERR_SYNTAX);
    }
}

void parser::end_command()
{
    // Checks without consuming; the separator is left for run(). Commands call this before they
    // act, so that trailing text stops them from having any effect.
    if (!at_end_of_command()) {
        fail_here(ERR_EXPECT_END_CMD);
    }
}

// Handles "name = address", which command() tries when the first word is not a known command.
void parser::label_assignment(const std::string &name)
{
    if (peek().type != T_EQUALS) {
        fail_here(ERR_SYNTAX);
    }
    next();
    MON_ADDR a = address(nullptr, nullptr);
    if (peek().type == T_SEMI) {
        /* a comment follows */
        next();
        // After an assignment a semicolon starts a comment instead of separating commands, so the
        // rest of the line is dropped.
        pos = line.size();
        have_peek = false;
    }
    end_command();
    // The dot is added because labels are scanned and looked up with it: "loop = 1000" is later
    // used as ".loop".
    std::string label = "." + name;
    mon_add_name_to_symbol_table(a, label.c_str());
}

// Like factor() but without parentheses, because in an operand these choose the addressing mode.
long parser::asm_number()
{
    const token &t = peek();
    if (t.type == T_NUM) {
        token n = next();
        return number_value(n, false);
    }
    if (t.type == T_LABEL) {
        token l = next();
        int a = mon_symbol_table_lookup_addr(e_default_space, l.text.c_str());
        if (a < 0) {
            fail(ERR_UNDEFINED_LABEL, l.start);
        }
        return a;
    }
    fail_here(ERR_SYNTAX);
}

/* Operand modes go in bits 16 and up of the result. */
unsigned int parser::asm_operand(std::string *mnemonic_out)
{
    // A mnemonic made of hex letters, such as "adc", arrives as T_NUM, hence the two types. The
    // letter check below then weeds out real numbers.
    const token &m = peek();
    if ((m.type != T_WORD && m.type != T_NUM) || m.text.size() < 2 || m.text.size() > 4) {
        fail_here(ERR_SYNTAX);
    }
    for (char c : m.text) {
        if (!std::isalpha((unsigned char)c)) {
            fail_here(ERR_SYNTAX);
        }
    }
    *mnemonic_out = next().text;
    // Packs the operand for the assembler: the mode from bit 16 up and the value in the low 16
    // bits.
    auto mode = [](asm_addr_mode_t md, long v) { return ((unsigned int)md << 16) | ((unsigned int)v & 0xffff); };
    const token &t = peek();
    // With nothing behind the mnemonic the mode is implied. The colon counts as an end as well,
    // because it separates instructions in a list.
    if (t.type == T_EOL || (t.type == T_OTHER && t.text == ":")) {
        return mode(ASM_ADDR_MODE_IMPLIED, 0);
    }
    // A lone "a" scans as a hex number, so it has to be recognised as the accumulator before
    // operands are read as values.
    if (t.type == T_NUM && strcasecmp(t.text.c_str(), "a") == 0) {
        next();
        return mode(ASM_ADDR_MODE_ACCUMULATOR, 0);
    }
    if (peek_op("#")) {
        next();
        long v = asm_number();
        return mode(v > 0xff ? ASM_ADDR_MODE_IMMEDIATE_16 : ASM_ADDR_MODE_IMMEDIATE, v);
    }
    // Reads an optional ",x" or ",y" and returns the lower-case letter, or 0 if there is no comma.
    // Once a comma is there, a register must follow.
    auto index_reg = [&]() -> char {
        if (peek().type != T_COMMA) {
            return 0;
        }
        next();
        const token &r = peek();
        if (r.type == T_WORD && (strcasecmp(r.text.c_str(), "x") == 0 || strcasecmp(r.text.c_str(), "y") == 0)) {
            return (char)std::tolower((unsigned char)next().text[0]);
        }
        fail_here(ERR_SYNTAX);
    };
    if (peek_op("(")) {
        next();
        long v = asm_number();
        char r = index_reg();
        // Inside the parentheses the CPU indexes by x, outside by y. So "($10,x)" and "($10),y"
        // are accepted, while "($10,y)" and "($10),x" are refused.
        if (r == 'y') {
            fail_here(ERR_SYNTAX);
        }
        if (!peek_op(")")) {
            fail_here(ERR_SYNTAX);
        }
        next();
        if (r == 'x') {
            return mode(ASM_ADDR_MODE_INDIRECT_X, v);
        }
        char r2 = index_reg();
        if (r2 == 'y') {
            return mode(ASM_ADDR_MODE_INDIRECT_Y, v);
        }
        if (r2 == 'x') {
            fail_here(ERR_SYNTAX);
        }
        return mode(ASM_ADDR_MODE_ABS_INDIRECT, v);
    }
    long v = asm_number();
    if (v > 0xffff) {
        // last_tok still marks the operand here, because nothing has been consumed since
        // asm_number().
        fail(ERR_ADDR_TOO_BIG, last_tok);
    }
    // The value decides, not the number of digits typed: "$0010" assembles as zero page, "$0100"
    // as absolute.
    bool zp = v < 0x100;
    char r = index_reg();
    if (r == 'x') {
        return mode(zp ? ASM_ADDR_MODE_ZERO_PAGE_X : ASM_ADDR_MODE_ABSOLUTE_X, v);
    }
    if (r == 'y') {
        return mode(zp ? ASM_ADDR_MODE_ZERO_PAGE_Y : ASM_ADDR_MODE_ABSOLUTE_Y, v);
    }
    return mode(zp ? ASM_ADDR_MODE_ZERO_PAGE : ASM_ADDR_MODE_ABSOLUTE, v);
}

/* One instruction per line in assembly mode; after `a addr' a list
   separated by ':'. */
void parser::assemble_line(bool from_a_command)
{
    int count = 0;
    bool list = false;
    for (;;) {
        std::string mnemonic;
        unsigned int operand = asm_operand(&mnemonic);
        // The CPU follows the memory space of the current assembly address, so code for a drive
        // goes to that drive's assembler.
        monitor_cpu_type_t *ct = monitor_cpu_for_memspace[addr_memspace(asm_mode_addr)];
        // Instructions are handed over as soon as they are parsed. If a later one in the list has
        // an error, those before it have already been passed on.
        ct->mon_assemble_instr(mnemonic.c_str(), operand);
        count++;
        const token &t = peek();
        if (from_a_command && t.type == T_OTHER && t.text == ":") {
            next();
            list = true;
            // A colon at the very end closes the list without demanding another instruction.
            if (peek().type == T_EOL) {
                break;
            }
            continue;
        }
        // In assembly mode a semicolon is an unexpected token too, since commands cannot be
        // chained there.
        if (t.type != T_EOL) {
            fail_here(ERR_EXPECT_END_CMD);
        }
        break;
    }
    // A list is complete in itself and ends assembly mode; a single instruction leaves asm_mode as
    // it was.
    if (list) {
        asm_mode = false;
    }
}

// Parses one command and runs it. The branches parse their arguments in full and call
// end_command() before acting, apart from those that take the raw rest of the line and the
// assembler, which works as it reads.
void parser::command()
{
    const token &first = peek();
    data_too_long = false;
    // Data left by an earlier command must not run into the list of this one.
    clear_buffer();
    // A semicolon where a command should start makes the rest of the line a comment. Behind a
    // command it is a separator, so a comment after a command takes two: "registers ;; text".
    if (first.type == T_SEMI) {
        /* a comment */
        pos = line.size();
        have_peek = false;
        return;
    }
    std::string word;
    if (first.type == T_OP && first.text == ">") {
        word = ">";
    } else if (first.type == T_OTHER && (first.text == "@" || first.text == "~" || first.text == "?")) {
        word = first.text;
    } else if (first.type == T_WORD || first.type == T_NUM) {
        word = first.text;
    } else {
        fail_here(ERR_SYNTAX);
    }
    token cmdtok = next();
    int row = -1;
    // The first row whose full name or abbreviation matches wins, regardless of case, so the table
    // order decides between clashing entries.
    for (int i = 0; i < n_cmd_rows; i++) {
        const mon_cmds_t &c = mon_cmd_array[i];
        if (c.str != nullptr
            && (strcasecmp(c.str, word.c_str()) == 0 || (c.abbrev != nullptr && strcasecmp(c.abbrev, word.c_str()) == 0))) {
            row = i;
            break;
        }
    }
    if (row < 0) {
        // This switch is not found through the table, so it is tested once the lookup has failed.
        if (strcasecmp(word.c_str(), "yydebug") == 0) {
            end_command();
            yydebug = 1;
            return;
        }
        // An unknown word that could be a name is taken as the start of a label assignment, so a
        // mistyped command is reported at the place where "=" was expected.
        if ((cmdtok.type == T_WORD || cmdtok.type == T_NUM) && (std::isalpha((unsigned char)word[0]) || word[0] == '_')) {
            label_assignment(word);
            return;
        }
        fail(ERR_SYNTAX, cmdtok.start);
    }
    // From here on the table's full name is used, whatever abbreviation or case was typed. The
    // comparisons below must match the table's spelling exactly.
    std::string cmd = mon_cmd_array[row].str;
    MON_ADDR a1 = BAD_ADDR;
    MON_ADDR a2 = BAD_ADDR;
    // Reads an optional count. -1 means that none was given, and callers pass it on or replace it
    // with their own default.
    auto opt_count = [&]() -> int {
        accept_comma();
        if (at_end_of_command()) {
            return -1;
        }
        return (int)expression();
    };
    auto disabled = [&]() { mon_out("Disabled. configure with --enable-memmap and recompile.\n"); };

    if (cmd == "bank") {
        MEMSPACE mem = space_prefix_opt();
        accept_comma();
        std::string name;
        if (!at_end_of_command()) {
            // at_end_of_command() has peeked at the name, so read_word() first moves back and then
            // reads it as raw text.
            name = read_word();
            if (name.empty()) {
                fail_here(ERR_SYNTAX);
            }
        }
        end_command();
        mon_bank(mem, name.empty() ? nullptr : name.c_str());
    } else if (cmd == "backtrace") {
        end_command();
        mon_backtrace();
    } else if (cmd == "cpu") {
        std::string name;
        if (!at_end_of_command()) {
            name = read_word();
        }
        end_command();
        monitor_cpu_type_set(name.c_str());
    } else if (cmd == "cpuhistory") {
        opt_count();
        end_command();
        mon_out("Disabled. configure with --enable-memmap and recompile.\n");
    } else if (cmd == "dump" || cmd == "undump") {
        std::string f = filename();
        end_command();
        if (cmd == "dump") {
            mon_dump(f.c_str());
        } else {
            mon_undump(f.c_str());
        }
    } else if (cmd == "goto") {
        a1 = address(nullptr, nullptr);
        end_command();
        mon_jump(a1);
    } else if (cmd == "io") {
        end_command();
        mon_display_io_regs();
    } else if (cmd == "next" || cmd == "step") {
        int n = opt_count();
        end_command();
        if (cmd == "next") {
            mon_instructions_next(n);
        } else {
            mon_instructions_step(n);
        }
    } else if (cmd == "registers") {
        if (at_end_of_command()) {
            end_command();
            monitor_cpu_for_memspace[default_memspace]->mon_register_print(default_memspace);
            return;
        }
        // Assignments are collected first and applied after end_command(), so "a=1, x=?" changes
        // no register at all.
        std::vector<std::pair<int, long>> sets;
        for (;;) {
            // Raw reading is needed because "a" would otherwise scan as a number.
            std::string r = read_word();
            for (char &x : r) {
                x = (char)std::tolower((unsigned char)x);
            }
            int id = r == "a" ? e_A : r == "x" ? e_X : r == "y" ? e_Y : r == "pc" ? e_PC : r == "sp" ? e_SP
                                                                     : r == "fl" ? e_FLAGS : -1;
            if (id < 0) {
                // read_word() has set last_tok to the start of the name, so the error points
                // there.
                fail(ERR_SYNTAX, last_tok);
            }
            if (peek().type != T_EQUALS) {
                fail_here(ERR_SYNTAX);
            }
            next();
            if (peek().type != T_NUM) {
                fail_here(ERR_SYNTAX);
            }
            token n = next();
            sets.emplace_back(id, number_value(n, false));
            if (peek().type == T_COMMA) {
                next();
                continue;
            }
            break;
        }
        end_command();
        for (auto &s : sets) {
            monitor_cpu_for_memspace[default_memspace]->mon_register_set_val(default_memspace, s.first,
                                                                              (WORD)s.second);
        }
    } else if (cmd == "reset") {
        int n = opt_count();
        end_command();
        mon_reset_machine(n < 0 ? 0 : n);
    } else if (cmd == "return") {
        end_command();
        mon_instruction_return();
    } else if (cmd == "screen") {
        end_command();
        mon_display_screen();
    } else if (cmd == "add_label") {
        a1 = address(nullptr, nullptr);
        accept_comma();
        if (peek().type != T_LABEL) {
            fail_here(ERR_SYNTAX);
        }
        std::string l = next().text;
        end_command();
        mon_add_name_to_symbol_table(a1, l.c_str());
    } else if (cmd == "delete_label") {
        MEMSPACE mem = space_prefix_opt();
        accept_comma();
        if (peek().type != T_LABEL) {
            fail_here(ERR_SYNTAX);
        }
        std::string l = next().text;
        end_command();
        mon_remove_name_from_symbol_table(mem, l.c_str());
    } else if (cmd == "load_labels" || cmd == "save_labels") {
        MEMSPACE mem = space_prefix_opt();
        std::string f = filename();
        end_command();
        if (cmd == "load_labels") {
            mon_playback_init(f.c_str(), true);
        } else {
            mon_save_symbols(mem, f.c_str());
        }
    } else if (cmd == "show_labels") {
        MEMSPACE mem = space_prefix_opt();
        end_command();
        mon_print_symbol_table(mem);
    } else if (cmd == ">") {
        a1 = address(nullptr, nullptr);
        data_list(false);
        end_command();
        // Nothing is written when the list did not fit, and the part already collected is thrown
        // away.
        if (data_too_long) {
            mon_out("Data list too long.\n");
            clear_buffer();
            return;
        }
        mon_memory_fill(a1, BAD_ADDR);
    } else if (cmd == "a") {
        a1 = address(nullptr, nullptr);
        // This has to come before assemble_line(), which picks the CPU by asm_mode_addr.
        mon_start_assemble_mode(a1);
        if (peek().type == T_EOL) {
            return;
        }
        if (peek().type == T_SEMI) {
            return;
        }
        assemble_line(true);
    } else if (cmd == "compare" || cmd == "move") {
        range(&a1, &a2, ERR_SYNTAX);
        accept_comma();
        MON_ADDR dest = address(nullptr, nullptr);
        end_command();
        if (cmd == "compare") {
            mon_memory_compare(a1, a2, dest);
        } else {
            mon_memory_move(a1, a2, dest);
        }
    } else if (cmd == "delete") {
        int n = -1;
        if (!at_end_of_command()) {
            // Without a number the -1 is passed on, so the callee can tell that no checkpoint was
            // named.
            n = checkpoint_number();
        }
        end_command();
        mon_breakpoint_delete_checkpoint(n);
    } else if (cmd == "disass") {
        address_or_range(&a1, &a2, true);
        end_command();
        mon_disassemble_lines(a1, a2);
    } else if (cmd == "fill" || cmd == "hunt") {
        range(&a1, &a2, ERR_SYNTAX);
        accept_comma();
        data_list(cmd == "hunt");
        end_command();
        if (data_too_long) {
            mon_out("Data list too long.\n");
            clear_buffer();
            return;
        }
        if (cmd == "fill") {
            mon_memory_fill(a1, a2);
        } else {
            mon_memory_hunt(a1, a2);
        }
    } else if (cmd == "i" || cmd == "ii") {
        address_or_range(&a1, &a2, true);
        end_command();
        mon_memory_display(0, a1, a2, cmd == "i" ? DF_PETSCII : DF_SCREEN_CODE);
    } else if (cmd == "mem") {
        int radix = default_radix;
        const token &t = peek();
        // The letters h, d, o and b select a radix for this display alone and leave default_radix
        // unchanged. "a", "c", "e" and "f" scan as numbers and are thus taken as the start
        // address; another single letter is an error.
        if (t.type == T_WORD && t.text.size() == 1) {
            char c = (char)std::tolower((unsigned char)t.text[0]);
            radix = c == 'h' ? e_hexadecimal : c == 'd' ? e_decimal : c == 'o' ? e_octal : c == 'b' ? e_binary : -1;
            if (radix < 0) {
                fail_here(ERR_SYNTAX);
            }
            next();
            accept_comma();
        }
        address_or_range(&a1, &a2, true);
        end_command();
        mon_memory_display(radix, a1, a2, DF_PETSCII);
    } else if (cmd == "memchar" || cmd == "memsprite") {
        address_or_range(&a1, &a2, true);
        end_command();
        if (cmd == "memchar") {
            mon_memory_display_data(a1, a2, 8, 8);
        } else {
            mon_memory_display_data(a1, a2, 24, 21);
        }
    } else if (cmd == "memmapsave") {
        // The memmap commands still parse their arguments, so wrong syntax is reported before the
        // message that the feature is disabled.
        filename();
        accept_comma();
        expression();
        end_command();
        disabled();
    } else if (cmd == "memmapshow") {
        accept_comma();
        if (peek().type == T_NUM) {
            expression();
        }
        address_or_range(&a1, &a2, true);
        end_command();
        disabled();
    } else if (cmd == "memmapzap") {
        end_command();
        disabled();
    } else if (cmd == "break" || cmd == "until" || cmd == "trace" || cmd == "watch") {
        // "watch" without "load" or "store" covers both kinds of access; naming one switches the
        // other off.
        bool load = true;
        bool store = true;
        if (cmd == "watch") {
            if (peek_word("load")) {
                next();
                store = false;
            } else if (peek_word("store")) {
                next();
                load = false;
            }
            accept_comma();
        }
        // Without an address, these four commands list the existing checkpoints.
        if (at_end_of_command()) {
            end_command();
            mon_breakpoint_print_checkpoints();
            return;
        }
        address_or_range(&a1, &a2, false);
        // The tree belongs to this function until it is handed to the new checkpoint. A failure in
        // end_command() must therefore release it, which the handler below does.
        cond_node_t *cond = nullptr;
        if (cmd == "break" && peek_word("if")) {
            next();
            cond = condition();
        }
        try {
            end_command();
        } catch (...) {
            mon_delete_conditional(cond);
            throw;
        }
        int n;
        if (cmd == "watch") {
            n = mon_breakpoint_add_checkpoint(a1, a2, false, load, store, false);
        } else {
            n = mon_breakpoint_add_checkpoint(a1, a2, cmd == "trace", false, false, cmd == "until");
        }
        if (cond != nullptr) {
            mon_breakpoint_set_checkpoint_condition(n, cond);
        }
    } else if (cmd == "command") {
        int n = checkpoint_number();
        accept_comma();
        std::string s = quoted_string(ERR_EXPECT_STRING);
        end_command();
        // s is destroyed at the end of this branch, so a heap copy is handed over.
        mon_breakpoint_set_checkpoint_command(n, lib_stralloc(s.c_str()));
    } else if (cmd == "condition") {
        int n = checkpoint_number();
        if (!peek_word("if")) {
            fail_here(ERR_SYNTAX);
        }
        next();
        cond_node_t *cond = condition();
        try {
            end_command();
        } catch (...) {
            mon_delete_conditional(cond);
            throw;
        }
        mon_breakpoint_set_checkpoint_condition(n, cond);
    } else if (cmd == "disable" || cmd == "enable") {
        int n = checkpoint_number();
        end_command();
        mon_breakpoint_switch_checkpoint(cmd == "enable" ? 1 : 0, n);
    } else if (cmd == "ignore") {
        int n = checkpoint_number();
        int count = opt_count();
        end_command();
        mon_breakpoint_set_ignore_count(n, count < 0 ? 1 : count);
    } else if (cmd == "device") {
        if (peek().type != T_PREFIX) {
            fail_here(ERR_SYNTAX);
        }
        MEMSPACE mem = next().space;
        end_command();
        monitor_change_device(mem);
    } else if (cmd == "exit") {
        end_command();
        // Setting the flag does not stop the parser: further commands on the same line still run.
        exit_mon = 1;
    } else if (cmd == "quit") {
        end_command();
        exit_mon = 2;
    } else if (cmd == "radix") {
        if (at_end_of_command()) {
            end_command();
            // The names are indexed by the radix value, so their order must follow RADIXTYPE.
            static const char *names[] = { "Unknown", "Hexadecimal", "Decimal", "Octal", "Binary" };
            mon_out("Default radix is %s\n", names[default_radix]);
            return;
        }
        const token &t = peek();
        int radix = -1;
        if (t.type == T_WORD && t.text.size() == 1) {
            char c = (char)std::tolower((unsigned char)t.text[0]);
            radix = c == 'h' ? e_hexadecimal : c == 'd' ? e_decimal : c == 'o' ? e_octal : c == 'b' ? e_binary : -1;
        }
        if (radix < 0) {
            fail_here(ERR_SYNTAX);
        }
        next();
        end_command();
        default_radix = (RADIXTYPE)radix;
    } else if (cmd == "sidefx") {
        if (at_end_of_command()) {
            end_command();
            mon_out("I/O side effects are %s\n", sidefx ? "enabled" : "disabled");
            return;
        }
        int action = peek_word("on") ? e_ON : peek_word("off") ? e_OFF : peek_word("toggle") ? e_TOGGLE : -1;
        if (action < 0) {
            fail_here(ERR_SYNTAX);
        }
        next();
        end_command();
        sidefx = action == e_TOGGLE ? !sidefx : action;
    } else if (cmd == "@") {
        std::string r = rest_of_line();
        mon_drive_execute_disk_cmd(r.c_str());
    } else if (cmd == "attach") {
        std::string f = filename();
        int dev = (int)expression();
        end_command();
        mon_attach(f.c_str(), dev);
    } else if (cmd == "detach") {
        int dev = (int)expression();
        end_command();
        mon_detach(dev);
    } else if (cmd == "load" || cmd == "bload") {
        std::string f = filename();
        int dev = device_number();
        accept_comma();
        // Without an address a1 stays BAD_ADDR, which tells the loader that none was given.
        if (starts_address()) {
            a1 = address(nullptr, nullptr);
        }
        end_command();
        mon_file_load(f.c_str(), dev, a1, cmd == "bload");
    } else if (cmd == "save" || cmd == "bsave") {
        std::string f = filename();
        int dev = device_number();
        accept_comma();
        range(&a1, &a2, ERR_EXPECT_ADDRESS);
        end_command();
        mon_file_save(f.c_str(), dev, a1, a2, cmd == "bsave");
    } else if (cmd == "block_read" || cmd == "block_write") {
        int track = (int)expression();
        accept_comma();
        int sector = (int)expression();
        accept_comma();
        // Reading a block may go without an address; for writing one is required, so address() is
        // called even if none follows and raises the error.
        if (cmd == "block_write" || starts_address()) {
            a1 = address(nullptr, nullptr);
        }
        end_command();
        mon_drive_block_cmd(cmd == "block_write" ? 1 : 0, track, sector, a1);
    } else if (cmd == "cd") {
        std::string r = rest_of_line();
        mon_change_dir(r.c_str());
    } else if (cmd == "dir") {
        std::string r = rest_of_line();
        // An empty argument becomes null, so the callee can tell a plain "dir" from one with a
        // pattern or path.
        mon_show_dir(r.empty() ? nullptr : r.c_str());
    } else if (cmd == "pwd") {
        end_command();
        mon_show_pwd();
    } else if (cmd == "~") {
        long v = expression();
        end_command();
        mon_print_convert((int)v);
    } else if (cmd == "cartfreeze") {
        end_command();
        mon_cart_freeze();
    } else if (cmd == "help") {
        std::string r = rest_of_line();
        mon_command_print_help(r.empty() ? nullptr : r.c_str());
    } else if (cmd == "keybuf") {
        std::string r = rest_of_line();
        mon_keyboard_feed(r.c_str());
    } else if (cmd == "playback") {
        std::string f = filename();
        end_command();
        mon_playback_init(f.c_str(), false);
    } else if (cmd == "print") {
        long v = expression();
        end_command();
        mon_out("\t%d\n", (int)v);
    } else if (cmd == "record") {
        std::string f = filename();
        end_command();
        mon_record_commands(f.c_str());
    } else if (cmd == "resourceget") {
        std::string n = quoted_string(ERR_SYNTAX);
        end_command();
        mon_resource_get(n.c_str());
    } else if (cmd == "resourceset") {
        std::string n = quoted_string(ERR_SYNTAX);
        std::string v = quoted_string(ERR_SYNTAX);
        end_command();
        mon_resource_set(n.c_str(), v.c_str());
    } else if (cmd == "stop") {
        end_command();
        mon_end_recording();
    } else if (cmd == "screenshot") {
        std::string f = filename();
        accept_comma();
        int format = at_end_of_command() ? 0 : (int)expression();
        end_command();
        mon_screenshot_save(f.c_str(), format);
    } else if (cmd == "tapectrl") {
        accept_comma();
        int c = (int)expression();
        end_command();
        mon_tape_ctrl(c);
    } else {
        // Reached by a command that is in the table but has no branch above.
        fail(ERR_SYNTAX, cmdtok.start);
    }
}

// Runs one input line. Commands take effect one after another, so an error in the third does not
// undo the first two.
int parser::run()
{
    if (asm_mode) {
        // In assembly mode an empty line ends the mode; any other line goes straight to the
        // assembler and is not looked up as a command.
        if (peek().type == T_EOL) {
            asm_mode = false;
            return 0;
        }
        assemble_line(false);
        return 0;
    }
    for (;;) {
        if (peek().type == T_EOL) {
            return 0;
        }
        command();
        // command() leaves the separator unread, and it is consumed here. A trailing semicolon is
        // harmless, because the loop then finds T_EOL and stops.
        token t = next();
        if (t.type == T_EOL) {
            return 0;
        }
        /* a separator: the next command's columns count from here */
        cmd_start = pos;
    }
}

} // namespace

void parse_and_execute_line(const char *input)
{
    // The parser is created outside the try block so that its column can still be read in the
    // handler.
    parser p(input);
    int code = 0;
    size_t column = 0;
    try {
        code = p.run();
    } catch (const parse_error &e) {
        code = e.code;
        column = p.error_column();
    }
    if (code != 0) {
        if (code == ERR_SYNTAX) {
            std::fprintf(stderr, "ERR:%s\n", "syntax error");
        }
        mon_out("ERROR -- %s", error_text(code));
        mon_out("  %s\n", input);
        // The input is echoed with two leading blanks, and the caret line has two of its own. For
        // "print ?" the column is 6, so the caret ends up below the question mark.
        for (size_t i = 0; i < column; i++) {
            mon_out(" ");
        }
        mon_out("  ^\n");
        // After any error the monitor is back in normal command mode with an empty data buffer, so
        // the next line starts afresh.
        asm_mode = false;
        clear_buffer();
    }
}

// Nothing needs resetting, because the scanner and parser state lives in an object that is created
// anew for each line.
void mon_parser_reset(void)
{
}

void mon_command_print_help(const char *cmd)
{
    if (cmd == nullptr) {
        // The first pass finds the widest entry. The 3 added for an abbreviation stands for the
        // blank and the two parentheses printed around it.
        size_t width = 0;
        for (int i = 0; i < n_cmd_rows; i++) {
            const mon_cmds_t &c = mon_cmd_array[i];
            if (c.str == nullptr) {
                continue;
            }
            size_t w = std::strlen(c.str) + (c.abbrev != nullptr ? std::strlen(c.abbrev) + 3 : 0);
            if (w > width) {
                width = w;
            }
        }
        width += 2;
        // With the widest entry at 16 characters, width is 18 after the gap is added, and 80 / 18
        // gives 4 entries per line. This relies on the width staying within 80, since a result of
        // 0 would not match the column count.
        size_t per_line = 80 / width;
        size_t column = 0;
        // mon_stop_output is tested on each round so that a long listing can be cut short.
        for (int i = 0; i < n_cmd_rows && !mon_stop_output; i++) {
            const mon_cmds_t &c = mon_cmd_array[i];
            if (c.str == nullptr) {
                // A heading may come in the middle of a row of entries, so the unfinished line is
                // closed first.
                if (column != 0) {
                    mon_out("\n");
                    column = 0;
                }
                mon_out("\n%s\n", c.description);
                continue;
            }
            size_t w = std::strlen(c.str);
            mon_out("%s", c.str);
            if (c.abbrev != nullptr) {
                mon_out(" (%s)", c.abbrev);
                w += std::strlen(c.abbrev) + 3;
            }
            column++;
            // The last entry on a line gets a newline instead of padding.
            if (column == per_line) {
                mon_out("\n");
                column = 0;
            } else {
                for (; w < width; w++) {
                    mon_out(" ");
                }
            }
        }
        mon_out("\n\n");
        return;
    }
    for (int i = 0; i < n_cmd_rows; i++) {
        const mon_cmds_t &c = mon_cmd_array[i];
        if (c.str == nullptr) {
            continue;
        }
        // Uses the same matching rule as command(), so help describes the row that typing the name
        // would run.
        if (strcasecmp(c.str, cmd) == 0 || (c.abbrev != nullptr && strcasecmp(c.abbrev, cmd) == 0)) {
            if (c.description == nullptr) {
                mon_out("No help available for `%s'\n", cmd);
                return;
            }
            mon_out("\nSyntax: %s %s\n", c.str, c.param_names != nullptr ? c.param_names : "");
            if (c.abbrev != nullptr) {
                mon_out("Abbreviation: %s\n", c.abbrev);
            }
            mon_out("\n%s\n\n", c.description);
            return;
        }
    }
    mon_out("Command `%s' unknown.\n", cmd);
}
