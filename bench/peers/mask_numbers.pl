# Mask every full nine-digit number (together, or 3-2-4 with runs of dashes, blanks, dots or slashes
# between) to XXX-XX- and its last four digits, line by line; digit runs longer than nine stay.
# The same pattern as the strip tool's, in Perl's engine. Usage: perl -CSD mask_numbers.pl < IN > OUT
use strict;
use warnings;

while (my $line = <STDIN>) {
  $line =~ s{(?<!\d)(?:\d{3}[-\s.\x{2010}-\x{2015}/]*+\d{2}[-\s.\x{2010}-\x{2015}/]*+(\d{4})|\d{5}(\d{4}))(?!\d)}
            {"XXX-XX-" . ($1 // $2)}ge;
  print $line;
}
