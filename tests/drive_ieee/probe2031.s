; 16 KB probe DOS for a 2031: a device on the IEEE-488 bus through VIA 1.
; At reset it reads the device-number jumpers (PB1-PB0 with CA2 low) into
; $0300 and port B with CA2 high into $0301, then $0302 = $A5.  It serves
; LISTEN/TALK for unit 8 + jumper: bytes under ATN are logged from each
; LISTEN on ($0400, count $13), data bytes after OPEN ($Fx) go to $0500
; (count $12).  Addressed as talker it sends the name, the ATN log and the
; bytes 0..255, EOI on the last.
; PB0 ATN acknowledge, PB1 NRFD, PB2 NDAC, PB3 EOI, PB4 talk, PB6 DAV, PB7 ATN.
prb     = $1800
pra     = $1801
ddrb    = $1802
ddra    = $1803
pcr     = $180c

namelen = $12
atnlen  = $13
unit    = $14
talking = $15
listening = $16
wantatn = $17
pbv     = $18
last    = $19
ptr     = $1a

atnlog  = $0400
namebuf = $0500

        .segment "CODE"
reset:  sei
        ldx     #$ff
        txs
        cld
        lda     #0
        sta     ddrb
        sta     ddra
        lda     #$0c                    ; CA2 manual low: jumpers on PB1-PB0
        sta     pcr
        lda     prb
        and     #$03
        sta     $0300
        ora     #$08
        sta     unit                    ; LISTEN $20 + unit, TALK $40 + unit
        lda     #$0e                    ; CA2 high
        sta     pcr
        lda     prb
        sta     $0301
        lda     #0
        sta     namelen
        sta     atnlen
        sta     talking
        sta     listening
        jsr     idle
        lda     #$a5
        sta     $0302

main:   lda     prb
        bpl     main                    ; wait for ATN

; ATN asserted: acknowledge and listen to the commands
atn:    ldx     #$ff
        txs
        lda     #0
        sta     ddra
        lda     #$17
        sta     ddrb
        lda     #$03                    ; ATNA 1, NRFD released, NDAC asserted
        sta     pbv
        sta     prb
        lda     #$80
        sta     wantatn
cmd:    jsr     getbyte
        bcs     atn_end
        tax
        cmp     #$3f
        beq     :+
        and     #$e0
        cmp     #$20
        bne     :+
        ldy     #0                      ; a LISTEN starts the log
        sty     atnlen
:       txa
        ldy     atnlen
        sta     atnlog,y
        inc     atnlen
        txa
        and     #$1f
        cmp     unit
        bne     notme
        txa
        and     #$e0
        cmp     #$20
        bne     :+
        lda     #1
        sta     listening
        lda     #0
        sta     talking
        jmp     cmd
:       cmp     #$40
        bne     cmd
        lda     #1
        sta     talking
        lda     #0
        sta     listening
        jmp     cmd
notme:  cpx     #$3f
        bne     :+
        lda     #0
        sta     listening
        jmp     cmd
:       cpx     #$5f
        bne     :+
        lda     #0
        sta     talking
        jmp     cmd
:       txa
        and     #$f0
        cmp     #$f0
        bne     cmd
        lda     listening
        beq     cmd
        lda     #0
        sta     namelen
        jmp     cmd

atn_end:
        lda     talking
        bne     talk
        lda     listening
        bne     data
        jsr     idle
        jmp     main

; listener without ATN: data bytes into the name buffer until ATN
data:   lda     #$02
        sta     pbv
        sta     prb
        lda     #0
        sta     wantatn
:       jsr     getbyte
        bcs     :+
        ldy     namelen
        sta     namebuf,y
        inc     namelen
        jmp     :-
:       jmp     atn

; not addressed: every line released, ATN acknowledge low
idle:   lda     #$17
        sta     ddrb
        lda     #$06
        sta     pbv
        sta     prb
        rts

; one byte with the three-wire handshake; C set when ATN changed first
getbyte:
        lda     prb
        and     #$80
        cmp     wantatn
        bne     changed
        lda     prb
        and     #$40
        bne     getbyte                 ; DAV not yet asserted
        lda     pbv
        and     #$fd
        sta     prb                     ; NRFD asserted
        lda     pra
        eor     #$ff
        pha
        lda     pbv
        ora     #$04
        and     #$fd
        sta     prb                     ; NDAC released: accepted
:       lda     prb
        and     #$40
        beq     :-                      ; wait for DAV released
        lda     pbv
        and     #$f9
        sta     prb                     ; NDAC asserted (NRFD still held)
        lda     pbv
        sta     prb                     ; NRFD released
        pla
        clc
        rts
changed:
        sec
        rts

; talker: name, ATN log, 0..255
talk:   lda     #$ff
        sta     ddra
        lda     #$59
        sta     ddrb
        lda     #$58                    ; talk, DAV and EOI released, ATNA 0
        sta     prb
        lda     #0
        sta     last
        ldy     #0
:       cpy     namelen
        beq     :+
        lda     namebuf,y
        jsr     send
        iny
        bne     :-
:       ldy     #0
:       cpy     atnlen
        beq     :+
        lda     atnlog,y
        jsr     send
        iny
        bne     :-
:       ldy     #0
:       cpy     #$ff
        bne     :+
        lda     #$08
        sta     last
:       tya
        jsr     send
        iny
        bne     :--
wait:   lda     prb
        bpl     wait
        jmp     atn

send:   eor     #$ff
        sta     pra
w_rfd:  lda     prb
        bmi     abort
        and     #$02
        beq     w_rfd                   ; wait for NRFD released
        lda     #$18                    ; DAV asserted
        eor     last                    ; and EOI on the last byte
        sta     prb
w_dac:  lda     prb
        bmi     abort
        and     #$04
        beq     w_dac                   ; wait for NDAC released
        lda     #$58
        sta     prb
        rts
abort:  jmp     atn

irq:    rti

        .segment "VECTORS"
        .word   irq, reset, irq
