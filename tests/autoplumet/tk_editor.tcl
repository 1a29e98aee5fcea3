# Another program on the X display for the capture tests: a real Tk text editor, which keeps the
# clipboard once it owns it and only changes what it answers on later copies. Commands, one a
# line on standard input:
#   focus               takes the keyboard focus
#   select none         selects nothing
#   select <from> <to>  selects that part of the text (text indices, as "1.0 1.15")
# Each event is one line on standard output: "ready", "focused", "selected <what>".
text .t -width 40 -height 5
pack .t
.t insert end "first selection\nsecond selection\n"
wm title . plumetta-tk
wm geometry . +600+500
fconfigure stdin -blocking 0
fileevent stdin readable {
    if {[gets stdin line] >= 0} {
        set words [split $line]
        if {[lindex $words 0] eq "focus"} {
            focus -force .t
        } elseif {[lindex $words 0] eq "select"} {
            .t tag remove sel 1.0 end
            if {[lindex $words 1] ne "none"} {
                .t tag add sel [lindex $words 1] [lindex $words 2]
            }
            puts "selected [lrange $words 1 end]"
            flush stdout
        }
    } elseif {[eof stdin]} {
        exit
    }
}
bind .t <FocusIn> {puts focused; flush stdout}
update
puts ready
flush stdout
