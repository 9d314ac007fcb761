/*
 * Translates between genre numbers and names through one table whose positions are the numbers.
 * GenreName indexes it directly, while GenreIndex reads a number in parentheses or searches the
 * names from the start. A text without a match and a text equal to "Blues" both give 0, so callers
 * cannot tell them apart.
 */
#include "tags/Genres.h"

#include "com/Text.h"

namespace orvi::tags {
namespace {

constexpr int kNamedGenres = 148;
constexpr int kHighestNumber = 148;

// A name's position is its number, so entries must not be sorted, removed or inserted between
// others: "Rock" has to stay at 17.
constexpr std::u16string_view kGenres[kGenreCount] = {
    u"Blues", u"Classic Rock", u"Country", u"Dance", u"Disco", u"Funk", u"Grunge", u"Hip-Hop", u"Jazz",
    u"Metal", u"New Age", u"Oldies", u"Other", u"Pop", u"R&B", u"Rap", u"Reggae", u"Rock", u"Techno",
    u"Industrial", u"Alternative", u"Ska", u"Death Metal", u"Pranks", u"Soundtrack", u"Euro-Techno",
    u"Ambient", u"Trip-Hop", u"Vocal", u"Jazz+Funk", u"Fusion", u"Trance", u"Classical", u"Instrumental",
    u"Acid", u"House", u"Game", u"Sound Clip", u"Gospel", u"Noise", u"Alternative Rock", u"Bass", u"Soul",
    u"Punk", u"Space", u"Meditative", u"Instrumental Pop", u"Instrumental Rock", u"Ethnic", u"Gothic",
    u"Darkwave", u"Techno-Industrial", u"Electronic", u"Pop-Folk", u"Eurodance", u"Dream", u"Southern Rock",
    u"Comedy", u"Cult", u"Gangsta", u"Top 40", u"Christian Rap", u"Pop/Funk", u"Jungle", u"Native US",
    u"Cabaret", u"New Wave", u"Psychadelic", u"Rave", u"Showtunes", u"Trailer", u"Lo-Fi", u"Tribal",
    u"Acid Punk", u"Acid Jazz", u"Polka", u"Retro", u"Musical", u"Rock & Roll", u"Hard Rock", u"Folk",
    u"Folk-Rock", u"National Folk", u"Swing", u"Fast Fusion", u"Bebob", u"Latin", u"Revival", u"Celtic",
    u"Bluegrass", u"Avantgarde", u"Gothic Rock", u"Progressive Rock", u"Psychedelic Rock", u"Symphonic Rock",
    u"Slow Rock", u"Big Band", u"Chorus", u"Easy Listening", u"Acoustic ", u"Humour", u"Speech", u"Chanson",
    u"Opera", u"Chamber Music", u"Sonata", u"Symphony", u"Booty Bass", u"Primus", u"Porn Groove", u"Satire",
    u"Slow Jam", u"Club", u"Tango", u"Samba", u"Folklore", u"Ballad", u"Power Ballad", u"Rhytmic Soul",
    u"Freestyle", u"Duet", u"Punk Rock", u"Drum Solo", u"Acapella", u"Euro-House", u"Dance Hall", u"Goa",
    u"Drum & Bass", u"Club-House", u"Hardcore", u"Terror", u"Indie", u"BritPop", u"Negerpunk", u"Polsk Punk",
    u"Beat", u"Christian Gangsta", u"Heavy Metal", u"Black Metal", u"Crossover", u"Contemporary C",
    u"Christian Rock", u"Merengue", u"Salsa", u"Thrash Metal", u"Anime", u"JPop", u"SynthPop", u"", u"", u"",
};

}  // namespace

std::u16string_view GenreName(int index)
{
    if (index < 0 || index >= kGenreCount) return {};
    return kGenres[index];
}

int GenreIndex(std::u16string_view text)
{
    if (text.size() >= 2 && text[0] == u'(') {
        // Without a closing parenthesis the text falls through to the name search. Whatever
        // follows the parenthesis is ignored: "(17)Rock" gives 17.
        const std::size_t close = text.find(u')', 1);
        if (close != std::u16string_view::npos) {
            int value = 0;
            // Stops at the first character that is not a digit, so "(12a)" gives 12 and "(abc)"
            // gives 0. It also stops once the value passes 148, which keeps long runs of digits
            // from overflowing: "(9999)" gets as far as 999 and returns 148.
            for (std::size_t i = 1; i < close && value <= kHighestNumber; ++i) {
                if (text[i] < u'0' || text[i] > u'9') break;
                value = value * 10 + (text[i] - u'0');
            }
            return value > kHighestNumber ? kHighestNumber : value;
        }
    }
    for (int i = 0; i < kNamedGenres; ++i)
        if (com::equalsIgnoringCase(text, kGenres[i])) return i;
    return 0;
}

}  // namespace orvi::tags
